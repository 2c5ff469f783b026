// One of the host's own terms in the privacy sentence of the login page: the text shown and linked, and
// the address the link opens. The readers use an item only when it has both.
#pragma once

#include <optional>
#include <string>

namespace tessel {

class PruvacyTermItem {
 public:
  PruvacyTermItem() = default;
  // initWithItemTitle:linkItemURL:
  PruvacyTermItem(std::optional<std::string> title, std::optional<std::string> link)
      : pruvacyTermTitle(std::move(title)), pruvacyTermLink(std::move(link)) {}
  static PruvacyTermItem initWithItemTitle(std::optional<std::string> title, std::optional<std::string> link) {
    return PruvacyTermItem(std::move(title), std::move(link));
  }

  std::optional<std::string> pruvacyTermTitle;  // the text shown in the sentence and linked
  std::optional<std::string> pruvacyTermLink;   // the address opened when the text is tapped
};

}  // namespace tessel
