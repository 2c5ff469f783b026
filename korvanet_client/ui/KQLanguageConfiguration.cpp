/*
 * Maps a language index to one of three built-in literals; the public methods differ only in the
 * texts they hand to one shared helper.
 */
#include "korvanet_client/ui/KQLanguageConfiguration.h"

namespace korvanet {
namespace {

// The fall-through return serves index 0 and unknown ones alike: 7 gives the simplified text.
std::string pick(unsigned long language, const char* simplified, const char* traditional,
                 const char* english) {
  if (language == 1) return traditional;
  if (language == 2) return english;
  return simplified;
}

}  // namespace

std::string KQLanguageConfiguration::loginBtnText(unsigned long l) {
  return pick(l, "本机号码登录", "本機號碼登錄", "Login");
}

// The placeholder has the same characters in each language, equal to kKQPrivacyPlaceholder;
// translating it would make a search for that constant fail.
std::string KQLanguageConfiguration::privacyTemplate(unsigned long l) {
  return pick(l, "登录即同意&&默认&&使用本机号码登录", "登錄即同意&&默认&&使用本機號碼登錄",
              "Sign in to agree to &&默认&&");
}

std::string KQLanguageConfiguration::privacyForKORV(unsigned long l) {
  return pick(l, "Korvanet认证服务条款", "Korvanet認證服務條款", "Korvanet Authentication Service Term");
}

std::string KQLanguageConfiguration::privacyForPELU(unsigned long l) {
  return pick(l, "Pelunet认证服务协议", "Pelunet認證服務協議", "Pelunet Certification Service Agreement");
}

std::string KQLanguageConfiguration::privacyForRAZO(unsigned long l) {
  return pick(l, "RazotelRavisk账号服务条款", "RazotelRavisk賬號服務條款",
              "Razotel Ravisk Account Service Terms");
}

}  // namespace korvanet
