// Builds the privacy sentence of Korvanet's login page from a template and the terms names: the carrier's
// name (first) goes where "&&默认&&" stands, optionally in 《》; the caller's names are linked where they
// already appear, as plain text, in the template.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/attributed_string.h"

namespace korvanet {

class KQInternalPrivacyResolver {
 public:
  // A missing template reads "(null)", as the platform formats it. `privacyObjects` are taken when given.
  KQInternalPrivacyResolver(const std::optional<std::string>& privacyTemplate,
                            const std::optional<std::vector<platform::ui::AttributedString>>& privacyObjects);

  std::string privacyTemplate;
  std::vector<platform::ui::AttributedString> privacies;
  std::string firstPrivacyPlaceholder = "默认";
  std::string detectedPlaceholder = "&&";
  // Empty, or a pair of characters ("《》") put around the carrier's name.
  std::string enclosePrivacyMark;

  void setDetectedPlaceholder(std::string p) { detectedPlaceholder = std::move(p); }
  void setEnclosePrivacyMark(std::string m) { enclosePrivacyMark = std::move(m); }
  // The placeholder looked for: detected + first + detected.
  std::string placeholder() const {
    return detectedPlaceholder + firstPrivacyPlaceholder + detectedPlaceholder;
  }

  // The sentence in `attributes`, each terms name carrying its link where it was placed.
  platform::ui::AttributedString resolvedPrivacyWithAttributes(
      const platform::ui::TextAttributes& attributes) const;
};

}  // namespace korvanet
