// The built-in texts of Korvanet's pages in three languages: 0 simplified Chinese, 1 traditional Chinese,
// 2 English; every other index gives the simplified Chinese text.
#pragma once

#include <string>

namespace korvanet {

class KQLanguageConfiguration {
 public:
  static std::string loginBtnText(unsigned long language);
  // The privacy sentence; "&&默认&&" marks where the carrier's terms name goes, in every language.
  static std::string privacyTemplate(unsigned long language);
  // The terms names of the three carriers.
  static std::string privacyForKORV(unsigned long language);
  static std::string privacyForPELU(unsigned long language);
  static std::string privacyForRAZO(unsigned long language);
};

// The placeholder of the carrier's terms name in a privacy template.
inline constexpr const char* kKQPrivacyPlaceholder = "&&默认&&";

}  // namespace korvanet
