// The page assembly of the second and third carriers' adapters: turns the host's ClickLogConfig into an
// RZAuthViewModel and a custom area (navigation bar, back or close button, logo, brand line, other-login
// button, the host's own views), and configures and presents the full-screen or pop-up login page. Both
// adapters assemble their pages the same way; what differs is the small CarrierPageItems record.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/presentation.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/TesselTypes.h"
#include "tessel_login_ios_sdk/RZAuthPage/AllScreenController.h"
#include "tessel_login_ios_sdk/RZAuthPage/PopupController.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthViewModel.h"

namespace tessel {

// What one carrier's pages differ in.
struct CarrierPageItems {
  platform::Value maskedNumber;  // from the adapter's stored pre-login answer; null when there is none
  std::string termsNameZh, termsNameZhMarked, termsNameEn, termsNameEnMarked;
  std::string brandOperatorCode;  // carrier code of the brand line ("RZ", "PJ")
  long pageOperatorType = 0;      // the page's operatorType (0 third carrier, 1 second carrier)
  // Actions (touch-up-inside) of the custom area's buttons; the adapter's rzDismiss/pjDismiss and
  // rzOtherBtn/pjOtherBtn. Keep the adapter weakly in them.
  std::function<void()> dismissAction;
  std::function<void()> otherLoginAction;

  // The terms name N: marked when `bookMark`, Chinese for language 0, else English.
  const std::string& termsName(bool bookMark, unsigned languageType) const;

  // The third carrier: the masked number is "number" of the stored pre-login answer.
  static CarrierPageItems razotel(const platform::Value& rzPreloginResult, std::function<void()> rzDismiss = {},
                                  std::function<void()> rzOtherBtn = {});
  // The second carrier: "fakeMobile" of the "resultData" object of the stored answer.
  static CarrierPageItems pelunet(const platform::Value& pjPreloginResult, std::function<void()> pjDismiss = {},
                                  std::function<void()> pjOtherBtn = {});
};

// The pop-up's geometry on the main screen.
struct PopupGeometry {
  double heightFraction = 0;  // f
  double width = 0;           // w, the content width of the pop-up page
  platform::ui::Rect popupRect;
  double cornerRadius = 0;
};
PopupGeometry popupGeometry(const ClickLogConfig& config);

// The privacy sentence (privacyTemplate). Host terms without a title or an address are left out.
std::string privacySentence(const ClickLogConfig& config, const CarrierPageItems& items);

// A new model for the full-screen (`popup` NO) or pop-up page, its customUIHandler the custom-area
// builder of that layout. A null configuration counts as an empty one.
std::shared_ptr<RZAuthViewModel> buildAuthViewModel(const ClickLogConfigPtr& config, const CarrierPageItems& items,
                                                    bool popup);
// The custom-area builder of a layout: keeps the configuration and the items.
std::function<void(platform::ui::View&)> customAreaBuilder(const ClickLogConfigPtr& config,
                                                           const CarrierPageItems& items, bool popup);

// Builds the full-screen page (custom presentation style, `transitioningDelegate` for the slides) and
// has `host` present it, animated. The adapter keeps the page (allVC), stores the configuration's
// presentDismissDirection for its slides, and then sets authButtonBlock and checkBoxClickBlock.
// Without a host the page is built and not presented.
std::shared_ptr<AllScreenController> presentFullScreenAuthPage(
    const ViewControllerPtr& host, const ClickLogConfigPtr& config, const CarrierPageItems& items,
    std::weak_ptr<platform::ui::TransitioningDelegate> transitioningDelegate);

// Builds the pop-up page (card or bottom sheet over its backdrop) and has `host` present it, animated;
// when the presentation completes, the page view's superview turns clear. The adapter sets the two
// blocks and does not keep the page. Without a host the page is built and not presented.
std::shared_ptr<PopupController> presentPopupAuthPage(const ViewControllerPtr& host, const ClickLogConfigPtr& config,
                                                      const CarrierPageItems& items);

}  // namespace tessel
