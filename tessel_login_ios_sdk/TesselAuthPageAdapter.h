// The part of an adapter that shows the aggregator's own login pages (the Razotel and Pelunet adapters):
// presents the full-screen or pop-up page, keeps the handlers that decide what an agreed tap hands out
// under the first-tap rule, answers the host in second-confirmation mode, slides the full-screen page
// and closes only the page it presented. The carrier's adapter supplies its page items, its second-
// confirmation payload and the token fetch of later taps. Main thread only.
#pragma once

#include <memory>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageAssembly.h"
#include "tessel_login_ios_sdk/TesselAdapter.h"

namespace tessel {

class SlideTransitionDelegate;

class TesselAuthPageAdapter : public TesselAdapter {
 public:
  // The stored pre-login answer the first agreed tap hands out; null until the carrier stores one.
  platform::Value preloginResult;
  bool secondPOPUP = false;  // second-confirmation mode of the full-screen page
  // The stored answer was handed out by an agreed tap; cleared only by closing the page.
  bool resultCompleted = false;
  unsigned presentDismissDirection = 0;  // 0 bottom, 1 right, 2 top, 3 left
  std::shared_ptr<AllScreenController> allVC;  // the full-screen page built last

  // The transition now running presents the full-screen page (true) or dismisses it (false).
  bool isPresnted() const;

 protected:
  enum class Layout { fullScreen, popup };
  TesselAuthPageAdapter();
  ~TesselAuthPageAdapter();

  // What the carrier supplies. The items' button actions are set here (closeButton, otherLogin).
  virtual CarrierPageItems pageItems() const = 0;
  virtual platform::Value secondConfirmPayload() const = 0;
  // A fresh token for an agreed tap after the first; `completion` runs once with the answer.
  virtual void fetchForTap(double getTokenTimeout, Completion completion) = 0;

  // Shows the page of `layout` on `controller` (the login calls): aController, the direction, for the
  // full-screen page also secondPOPUP and allVC; then the tap and box handlers with `completion` and
  // `getTokenTimeout`.
  void openPage(Layout layout, ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                Completion completion);
  // The host's answer in second-confirmation mode: YES ticks allVC's box, taps it and reports the box.
  void answerSecondConfirmation(bool getToken);
  // Dismisses the page this adapter presented and restarts the first-tap rule at once; as closeOwnPage.
  bool closePage();

 private:
  void handleTap(Layout layout, const platform::Value& tap, double getTokenTimeout, const Completion& completion);

  std::shared_ptr<SlideTransitionDelegate> slide_;
};

}  // namespace tessel
