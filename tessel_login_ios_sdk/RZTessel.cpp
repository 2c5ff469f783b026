// The Razotel adapter. Every pre-login is made the same way (a default time-out model whose total is the
// caller's time-out); the adapter adds no time-out and no error of its own. The pages are assembled by
// the aggregator's page assembly; the adapter keeps the handlers that decide what a tap hands out.
#include "tessel_login_ios_sdk/RZTessel.h"

#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "razotel_client/VexorSDK.h"
#include "platform/ui/view_controller.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/RZAuthPage/AllScreenController.h"
#include "tessel_login_ios_sdk/RZAuthPage/KAnimatedTransitioning.h"
#include "tessel_login_ios_sdk/RZAuthPage/PopupController.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageAssembly.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

namespace ui = platform::ui;
using platform::Value;

namespace {

// The failure dictionary of a client error: its info's "result" and "msg". An info without a numeric
// "result" gives the error's code instead (the code is the result the client decided on); a missing
// "msg" is left out.
Value failureOf(const platform::Error& error) {
  Value failure = Value::object();
  const Value& result = platform::get(error.info, "result");
  if (platform::integerOf(result)) {
    failure["result"] = result;
  } else {
    failure["result"] = error.code;
  }
  if (const Value& msg = platform::get(error.info, "msg"); !msg.is_null()) failure["msg"] = msg;
  return failure;
}

// The client calls, in one place.
using Success = std::function<void(const Value&)>;
using Failure = std::function<void(const platform::Error&)>;

void clientRegister(const std::string& appId, const std::string& appSecret) {
  razotel::VexorSDK::initWithSelfKey(appId, appSecret);
}
void clientPreLogin(double totalSeconds, Success success, Failure failure) {
  razotel::VexorPreLoginConfigModel model = razotel::VexorPreLoginConfigModel::initWithDefaultConfig();
  model.setTotalTimeoutInterval(totalSeconds);
  razotel::VexorSDK::requestPRELogin(model, std::move(success), std::move(failure));
}
void clientConsole(bool enable) { razotel::VexorSDK::printConsoleEnable(enable); }
bool clientCellularDataEnable() { return razotel::VexorSDK::isCellularDataEnable(); }

std::optional<std::string> textOf(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::nullopt;
  return platform::description(v);
}

}  // namespace

void RZTessel::raviskonce(const std::string& clientId, const std::string& clientSecret) {
  clientRegister(clientId, clientSecret);
}

void RZTessel::runPreLogin(double seconds, bool withOperator, Completion completion) {
  std::weak_ptr<RZTessel> weak = weak_from_this();
  auto done = std::make_shared<Completion>(std::move(completion));
  clientPreLogin(
      seconds,
      [weak, done](const Value& answer) {
        if (auto self = weak.lock()) self->rzPreloginResult = answer;
        if (*done) (*done)(answer);
      },
      [done, withOperator](const platform::Error& error) {
        Value failure = failureOf(error);
        if (withOperator) failure["operatorType"] = "RZ";
        if (*done) (*done)(failure);
      });
}

void RZTessel::qwPreLogin(double seconds, Completion completion) {
  std::weak_ptr<RZTessel> weak = weak_from_this();
  platform::dispatch::mainQueue().async([weak, seconds, completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self) {
      // The adapter went away before the turn came: the call still answers once.
      if (completion) completion(Value{{"result", 80001}, {"msg", "adapter released"}, {"operatorType", "RZ"}});
      return;
    }
    self->runPreLogin(seconds, true, std::move(completion));
  });
}

void RZTessel::qwOpenAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                              Completion completion) {
  openPage(Layout::fullScreen, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

void RZTessel::qwPopupAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                               Completion completion) {
  openPage(Layout::popup, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

void RZTessel::openPage(Layout layout, ViewControllerPtr controller, ClickLogConfigPtr config,
                        double getTokenTimeout, Completion completion) {
  aController = controller;
  if (!config) config = std::make_shared<ClickLogConfig>();
  std::weak_ptr<RZTessel> weak = weak_from_this();
  CarrierPageItems items = CarrierPageItems::razotel(
      rzPreloginResult,
      [weak] {
        if (auto self = weak.lock()) self->rzDismiss();
      },
      [weak] {
        if (auto self = weak.lock()) self->rzOtherBtn();
      });
  rzPresentDismissDirection = config->presentDismissDirection;

  std::shared_ptr<RZAuthPageBase> page;
  if (layout == Layout::fullScreen) {
    rzSecondPOPUP = config->secondPOPUP;
    std::weak_ptr<ui::TransitioningDelegate> slides;
    if (auto self = weak.lock()) slides = std::static_pointer_cast<ui::TransitioningDelegate>(self);
    allVC = presentFullScreenAuthPage(controller, config, items, slides);
    page = allVC;
  } else {
    page = presentPopupAuthPage(controller, config, items);
  }
  if (!page) return;
  presentedPages_.push_back(page);
  auto done = std::make_shared<Completion>(std::move(completion));
  page->authButtonBlock = [weak, layout, getTokenTimeout, done](const Value& tap) {
    if (auto self = weak.lock()) self->handleTap(layout, tap, getTokenTimeout, *done);
  };
  page->checkBoxClickBlock = [weak](bool checked) {
    if (auto self = weak.lock()) self->handleBox(checked);
  };
}

void RZTessel::handleTap(Layout layout, const Value& tap, double getTokenTimeout, const Completion& completion) {
  const bool ticked = platform::stringOf(platform::get(tap, "privecyStatus")) == "check";
  auto d = lockDelegate();
  if (ticked) {
    const bool sendLogclick = layout == Layout::popup || !rzSecondPOPUP;
    if (sendLogclick && d && d->rzTesselLogclick) d->rzTesselLogclick();
    if (!resultCompleted) {
      // The first agreed tap since the page was last closed hands out the stored answer. Marked before
      // the hand-out, so a host that closes the page from its completion restarts the rule.
      resultCompleted = true;
      if (completion) completion(rzPreloginResult);
      return;
    }
    std::weak_ptr<RZTessel> weak = weak_from_this();
    platform::dispatch::mainQueue().async([weak, getTokenTimeout, completion] {
      auto self = weak.lock();
      if (!self) {
        if (completion) completion(Value{{"result", 80001}, {"msg", "adapter released"}});
        return;
      }
      self->runPreLogin(getTokenTimeout, false, completion);
    });
    return;
  }
  if (layout == Layout::fullScreen && rzSecondPOPUP) {
    if (d && d->rzSecondPUPUPTesselLogclick) {
      d->rzSecondPUPUPTesselLogclick(
          Value{{"title", kRZSecondConfirmTitle}, {"url", ToolMethod::carrierTermsPageUrl("RZ")}});
    }
    return;
  }
  if (d && d->rzUncheckPrivacy) d->rzUncheckPrivacy();
}

void RZTessel::handleBox(bool checked) {
  if (auto d = lockDelegate(); d && d->rzPrivacyAgreementBoxStatus) d->rzPrivacyAgreementBoxStatus(checked);
}

void RZTessel::rzSecondPOPUPGetToken(bool getToken) {
  if (!rzSecondPOPUP || !getToken || !allVC) return;
  auto page = allVC;  // the blocks may replace allVC; keep this page for the whole answer
  if (page->checkBtn) page->checkBtn->setSelected(true);
  page->checkButtonStatus = true;
  if (page->authButtonBlock) page->authButtonBlock(Value{{"privecyStatus", "check"}});
  if (page->checkBoxClickBlock) page->checkBoxClickBlock(true);
}

void RZTessel::rzVerificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion) {
  auto done = std::make_shared<Completion>(std::move(completion));
  clientPreLogin(
      seconds,
      [done, phoneNumber](const Value& answer) {
        const std::string code = platform::description(platform::get(answer, "result"));
        Value result = Value::object();
        result["resultCode"] = ToolMethod::mapResultcode(code, "RZ");
        if (const Value& msg = platform::get(answer, "msg"); !msg.is_null()) result["resultMsg"] = msg;
        if (code == "0") {
          if (auto bundle = ToolMethod::getVerificationPhoneEncryptType(
                  "RZ", kRZBundleSdkVersion, textOf(platform::get(answer, "accessCode")), phoneNumber)) {
            result["encrypt"] = *bundle;
          }
        }
        if (*done) (*done)(result);
      },
      [done](const platform::Error& error) {
        const Value failure = failureOf(error);
        Value result = Value::object();
        result["resultCode"] = ToolMethod::mapResultcode(platform::description(platform::get(failure, "result")), "RZ");
        if (platform::has(failure, "msg")) result["resultMsg"] = platform::get(failure, "msg");
        if (*done) (*done)(result);
      });
}

void RZTessel::rzCloseLoginController() {
  std::weak_ptr<rzTesselDelegate> weakDelegate = delegate;
  auto closed = [weakDelegate] {
    if (auto d = weakDelegate.lock(); d && d->rzCloseLoginControllerCompleted) d->rzCloseLoginControllerCompleted();
  };
  if (aController.lock()) {
    // Only a page this adapter presented is dismissed, through the controller that presents it; a
    // controller of the host, or another adapter's page, stays where it is.
    ui::ViewController* presenter = nullptr;
    std::erase_if(presentedPages_, [](const auto& w) { return w.expired(); });
    for (const auto& weak : presentedPages_) {
      auto page = weak.lock();
      ui::ViewController* p = page ? page->presentingViewController() : nullptr;
      if (p && p->presentedViewController() == page) presenter = p;
    }
    if (presenter) {
      presenter->dismissViewController(true, closed);
    } else {
      platform::dispatch::mainQueue().async(closed);
    }
  }
  resultCompleted = false;
}

void RZTessel::rzSetPrintLoggerEnable(bool enable) { clientConsole(enable); }

bool RZTessel::rzIsCellularDataEnable() { return clientCellularDataEnable(); }

void RZTessel::rzOtherBtn() {
  if (auto d = lockDelegate(); d && d->rzOtherLogclick) d->rzOtherLogclick();
}

void RZTessel::rzDismiss() {
  if (auto d = lockDelegate(); d && d->rzCloseButtonClick) d->rzCloseButtonClick();
}

ui::AnimatorPtr RZTessel::animationControllerForPresented(const ui::ViewControllerPtr&, ui::ViewController*,
                                                          ui::ViewController*) {
  isPresnted = true;
  return std::static_pointer_cast<ui::AnimatedTransitioning>(weak_from_this().lock());
}

ui::AnimatorPtr RZTessel::animationControllerForDismissed(const ui::ViewControllerPtr&) {
  isPresnted = false;
  return std::static_pointer_cast<ui::AnimatedTransitioning>(weak_from_this().lock());
}

double RZTessel::transitionDuration(const ui::TransitionContext*) const { return kSlideDuration; }

void RZTessel::animateTransition(const ui::TransitionContextPtr& context) {
  // A new animator per transition; the direction is read now, so a later login call that changed it
  // also changes the dismissal of a page already up. Directions above 3 slide from the bottom.
  KAnimatedTransitioning animator;
  animator.slide(rzPresentDismissDirection, context, isPresnted);
}

}  // namespace tessel
