#include "korvanet_client/ui/KQInternalPrivacyResolver.h"

namespace korvanet {

namespace ui = platform::ui;

KQInternalPrivacyResolver::KQInternalPrivacyResolver(
    const std::optional<std::string>& privacyTemplate,
    const std::optional<std::vector<ui::AttributedString>>& privacyObjects)
    : privacyTemplate(privacyTemplate.value_or("(null)")) {
  if (privacyObjects) privacies = *privacyObjects;
}

ui::AttributedString KQInternalPrivacyResolver::resolvedPrivacyWithAttributes(
    const ui::TextAttributes& attributes) const {
  std::string text = privacyTemplate;
  const std::string mark = placeholder();
  const std::u16string enclose = ui::toUTF16(enclosePrivacyMark);
  std::vector<ui::AttributedString> items;
  for (std::size_t i = 0; i < privacies.size(); ++i) {
    ui::AttributedString item = privacies[i];
    if (i == 0 && enclose.size() == 2) {
      const std::string name = item.string();
      item.replaceCharacters(ui::Range{0, item.length()},
                             ui::toUTF8(enclose.substr(0, 1)) + name + ui::toUTF8(enclose.substr(1, 1)));
    }
    text = ui::replaceAll(text, mark, item.string());  // a mark already filled is no longer there
    items.push_back(std::move(item));
  }

  ui::AttributedString sentence(text, attributes);
  for (const ui::AttributedString& item : items) {
    const ui::Range r = sentence.find(item.string());
    if (!r.found()) continue;
    sentence.replaceCharacters(r, item);
    sentence.addAttributes(attributes, ui::Range{r.location, item.length()});
  }
  return sentence;
}

}  // namespace korvanet
