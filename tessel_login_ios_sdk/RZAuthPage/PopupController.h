// The aggregator's pop-up login page: a card centred on a dimmed backdrop, or a bottom sheet, holding the
// custom area, the masked number, the login button and the privacy area. Every login tap is reported.
#pragma once

#include <memory>

#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageBase.h"

namespace tessel {

class PopupController : public RZAuthPageBase {
 public:
  bool isBottomPop = false;                     // bottom sheet (top corners rounded) instead of a card
  std::shared_ptr<platform::ui::View> popView;  // the card

  void viewDidLoad() override;
  // Reports the tap dictionary; no hold.
  void authButton(platform::ui::Button& sender) override;
  std::string typeName() const override { return "PopupController"; }
};

}  // namespace tessel
