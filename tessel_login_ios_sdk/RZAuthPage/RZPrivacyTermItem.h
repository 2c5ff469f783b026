// One of the host's terms as the aggregator's login pages use it: the linked text and its address.
#pragma once

#include <string>

namespace tessel {

class RZPrivacyTermItem {
 public:
  RZPrivacyTermItem() = default;
  // initWithTitle:linkURL:
  RZPrivacyTermItem(std::string title, std::string link) : termTitle(std::move(title)), termLink(std::move(link)) {}

  std::string termTitle;  // the linked text
  std::string termLink;   // its address
};

}  // namespace tessel
