#include "tessel_login_ios_sdk/TesselAdapter.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/view_controller.h"

namespace tessel {

namespace ui = platform::ui;

TapDecision decideLoginTap(const AdapterEvents& events, bool ticked, bool secondConfirmMode,
                           bool logClickInSecondMode, const platform::Value& secondConfirmPayload) {
  if (ticked) {
    if ((!secondConfirmMode || logClickInSecondMode) && events.logClick) events.logClick();
    return TapDecision::proceed;
  }
  if (secondConfirmMode) {
    if (events.secondConfirm) events.secondConfirm(secondConfirmPayload);
    return TapDecision::askHost;
  }
  if (events.uncheckPrivacy) events.uncheckPrivacy();
  return TapDecision::refuse;
}

void TesselAdapter::addOwnPage(const ViewControllerPtr& page) {
  std::erase_if(ownPages_, [](const auto& w) { return w.expired(); });
  if (page) ownPages_.push_back(page);
}

std::function<void()> TesselAdapter::whileAlive(std::function<void()> fn) const {
  return [alive = lifetime(), fn = std::move(fn)] {
    if (alive.lock() && fn) fn();
  };
}

bool TesselAdapter::closeOwnPage() {
  if (!aController) return false;
  auto closed = whileAlive([this] {
    if (events_.closeCompleted) events_.closeCompleted();
  });
  std::erase_if(ownPages_, [](const auto& w) { return w.expired(); });
  // A page on screen is dismissed by the controller that presents it (pages above it go with it).
  for (auto it = ownPages_.rbegin(); it != ownPages_.rend(); ++it) {
    auto page = it->lock();
    ui::ViewController* presenter = page ? page->presentingViewController() : nullptr;
    if (presenter && presenter->presentedViewController() == page) {
      presenter->dismissViewController(true, std::move(closed));
      return true;
    }
  }
  // Not on screen: its presentation may still wait behind another transition. Asked of the page itself,
  // the dismissal takes its turn after that presentation and dismisses the page once it is up; a
  // presentation that was refused leaves nothing to dismiss, and the completion still runs once.
  if (!ownPages_.empty()) {
    if (auto newest = ownPages_.back().lock()) {
      newest->dismissViewController(true, std::move(closed));
      return true;
    }
  }
  platform::dispatch::mainQueue().async(std::move(closed));
  return true;
}

}  // namespace tessel
