#include "tessel_login_ios_sdk/TesselAuthPageAdapter.h"

#include <utility>

#include "platform/ui/button.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/RZAuthPage/KAnimatedTransitioning.h"

namespace tessel {

using platform::Value;

TesselAuthPageAdapter::TesselAuthPageAdapter()
    // The direction is read when each slide starts, so a later login call that changes it also
    // changes the dismissal of a page already up.
    : slide_(std::make_shared<SlideTransitionDelegate>([this] { return presentDismissDirection; })) {}

TesselAuthPageAdapter::~TesselAuthPageAdapter() = default;

bool TesselAuthPageAdapter::isPresnted() const { return slide_->isPresnted(); }

void TesselAuthPageAdapter::openPage(Layout layout, ViewControllerPtr controller, ClickLogConfigPtr config,
                                     double getTokenTimeout, Completion completion) {
  aController = controller;
  if (!config) config = std::make_shared<ClickLogConfig>();
  CarrierPageItems items = pageItems();
  items.dismissAction = whileAlive([this] {
    if (events_.closeButton) events_.closeButton();
  });
  items.otherLoginAction = whileAlive([this] {
    if (events_.otherLogin) events_.otherLogin();
  });
  presentDismissDirection = config->presentDismissDirection;

  std::shared_ptr<RZAuthPageBase> page;
  if (layout == Layout::fullScreen) {
    secondPOPUP = config->secondPOPUP;
    allVC = presentFullScreenAuthPage(controller, config, items, slide_);
    page = allVC;
  } else {
    page = presentPopupAuthPage(controller, config, items);
  }
  if (!page) return;
  addOwnPage(page);
  auto done = std::make_shared<Completion>(std::move(completion));
  page->authButtonBlock = [this, alive = lifetime(), layout, getTokenTimeout, done](const Value& tap) {
    if (alive.lock()) handleTap(layout, tap, getTokenTimeout, *done);
  };
  page->checkBoxClickBlock = [this, alive = lifetime()](bool checked) {
    if (alive.lock() && events_.boxStatus) events_.boxStatus(checked);
  };
}

void TesselAuthPageAdapter::handleTap(Layout layout, const Value& tap, double getTokenTimeout,
                                      const Completion& completion) {
  const bool ticked = platform::stringOf(platform::get(tap, "privecyStatus")) == "check";
  const bool secondMode = layout == Layout::fullScreen && secondPOPUP;
  if (decideLoginTap(events_, ticked, secondMode, false, secondMode ? secondConfirmPayload() : Value()) !=
      TapDecision::proceed) {
    return;
  }
  if (!resultCompleted) {
    // The first agreed tap since the page was last closed hands out the stored answer. Marked before
    // the hand-out, so a host that closes the page from its completion restarts the rule.
    resultCompleted = true;
    if (completion) completion(preloginResult);
    return;
  }
  fetchForTap(getTokenTimeout, completion);
}

void TesselAuthPageAdapter::answerSecondConfirmation(bool getToken) {
  if (!secondPOPUP || !getToken || !allVC) return;
  auto page = allVC;  // the blocks may replace allVC; keep this page for the whole answer
  if (page->checkBtn) page->checkBtn->setSelected(true);
  page->checkButtonStatus = true;
  if (page->authButtonBlock) page->authButtonBlock(Value{{"privecyStatus", "check"}});
  if (page->checkBoxClickBlock) page->checkBoxClickBlock(true);
}

bool TesselAuthPageAdapter::closePage() {
  const bool reports = closeOwnPage();
  resultCompleted = false;
  return reports;
}

}  // namespace tessel
