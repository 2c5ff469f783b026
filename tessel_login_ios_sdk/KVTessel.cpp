// The Korvanet adapter. Every call into the client goes through KQFSDKLogin::shareLogin(); time-outs arrive
// in seconds and reach the client in milliseconds. The adapter adds no time-out and no error of its own.
#include "tessel_login_ios_sdk/KVTessel.h"

#include <utility>

#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "korvanet_client/ui/KQCanvasViewController.h"
#include "platform/ui/navigation_controller.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/KVTessel+Model.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

using korvanet::KQFSDKLogin;
using platform::Value;

namespace {

// Turns an answer field into text: null gives nothing, so callers can leave the key out, a string
// is taken as it is, and any other value, such as a number, goes through its description.
std::optional<std::string> textOf(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.is_string() ? v.get<std::string>() : platform::description(v);
}

}  // namespace

KVTessel::KVTessel() {
  events_ = AdapterEvents::of(&delegate, &kvTesselDelegate::kvTesselLogclick,
                              &kvTesselDelegate::kvSecondPUPUPTesselLogclick, &kvTesselDelegate::kvOtherLogclick,
                              &kvTesselDelegate::kvCloseButtonClick, &kvTesselDelegate::kvUncheckPrivacy,
                              &kvTesselDelegate::kvPrivacyAgreementBoxStatus,
                              &kvTesselDelegate::kvCloseLoginControllerCompleted);
  events_.closeCompleted = [this, relay = std::move(events_.closeCompleted)] {
    if (closesInFlight_ > 0 && --closesInFlight_ == 0 && afterClose_) std::exchange(afterClose_, nullptr)();
    relay();
  };
  // The client holds its delegate weakly; the adapter owns it, and it reaches the adapter only while it lives.
  clientDelegate_ = std::make_shared<korvanet::KQFSDKLoginDelegate>();
  clientDelegate_->authRequestWillStart = [this, alive = lifetime()](std::function<void(bool)> decision) {
    if (alive.lock()) authRequestWillStart(std::move(decision));
  };
  clientDelegate_->authViewPrivacyCheckboxStateToggled = [this, alive = lifetime()](bool checked) {
    if (alive.lock()) authViewPrivacyCheckboxStateToggled(checked);
  };
}

// Turns the client's console output on with each registration, so a caller that wants it quiet
// must call kvSetPrintLoggerEnable(false) afterwards.
void KVTessel::korvanonce(const std::string& clientId, const std::string& clientSecret) {
  KQFSDKLogin& client = KQFSDKLogin::shareLogin();
  client.registerAppId(clientId, clientSecret);
  client.printConsoleEnable(true);
  client.setDelegate(clientDelegate_);
}

bool KVTessel::kvIsRegistered() const { return KQFSDKLogin::shareLogin().registered(); }

void KVTessel::showImplicitLogin(double seconds, Completion completion) {
  KQFSDKLogin& client = KQFSDKLogin::shareLogin();
  // 5 seconds become 5000. The interval belongs to the shared client, not to one request, so each
  // request here sets its own before it starts.
  client.setTimeoutInterval(seconds * 1000);
  client.getPhoneNumberCompletion([completion = std::move(completion)](const Value& answer) {
    if (completion) completion(answer);
  });
}

void KVTessel::getTokenExp(ViewControllerPtr controller, ClickLogConfigPtr config, const std::string& rawOperatorStr,
                           double getTokenTimeout, Completion completion) {
  const ClickLogConfigPtr c = config ? config : std::make_shared<ClickLogConfig>();
  aController = controller;
  kvSecondPOPUP = c->logIsPopup ? false : c->secondPOPUP;
  allrawOperator = rawOperatorStr;
  authWindow = c->logIsPopup;
  edgeWindow = c->isBottom;
  KQFSDKLogin& client = KQFSDKLogin::shareLogin();
  client.setTimeoutInterval(getTokenTimeout * 1000);
  customModel = kvCustomModel(c, controller, rawOperatorStr, whileAlive([this] { kvDismiss(); }),
                              whileAlive([this] { otherBtn(); }));
  auto request = std::make_shared<PageRequest>();
  request_ = request;
  auto open = [this, model = customModel, request, completion = std::move(completion)]() mutable {
    if (!request->closed) openPage(model, request, std::move(completion));
  };
  // The client ends a page's records when that page leaves the screen; a page that opened while the last
  // one was still leaving would lose its answers with them. The call waits until the last one has gone.
  if (closesInFlight_ > 0) {
    afterClose_ = std::move(open);
    return;
  }
  open();
}

void KVTessel::openPage(const std::shared_ptr<korvanet::KQFCustomModel>& model,
                        const std::shared_ptr<PageRequest>& request, Completion completion) {
  KQFSDKLogin::shareLogin().getAuthorizationWithModel(
      model, [this, alive = lifetime(), request, completion = std::move(completion)](const Value& answer) {
        // Closed while its pre-login ran: no page was shown (its model has no presenter), nothing follows.
        if (request->closed && request->state == PageRequest::State::opening) return;
        if (platform::stringOf(platform::get(answer, "resultCode")) == korvanet::kKQFPageShown) {
          KQFSDKLogin::shareLogin().delectScrip();
          // The page the client presented is the only one a close of this adapter dismisses.
          auto page = KQFSDKLogin::shareLogin().authVC();
          auto* nav = page ? page->navigationController() : nullptr;
          request->state = PageRequest::State::shown;
          if (nav) request->page = nav->weak_from_this();
          if (alive.lock() && nav) addOwnPage(nav->shared_from_this());
          return;
        }
        if (request->state == PageRequest::State::opening) request->state = PageRequest::State::failed;
        if (completion) completion(answer);
      });
}

bool KVTessel::kvPageOpen() const {
  if (!request_ || request_->closed) return false;
  switch (request_->state) {
    case PageRequest::State::opening:
      return true;
    case PageRequest::State::shown: {
      auto page = request_->page.lock();
      return page && page->presentingViewController();
    }
    case PageRequest::State::failed:
      return false;
  }
  return false;
}

void KVTessel::authRequestWillStart(std::function<void(bool)> decision) {
  // The tick is read from the model at the moment of the tap; a missing model counts as unticked.
  const bool ticked = customModel && customModel->privacyState;
  // Parked before the host is asked: a host may answer from inside the event.
  if (!ticked && kvSecondPOPUP) kvLoginEvent = decision;
  // A proceed or refuse answers the client at once. For askHost the client's decision stays
  // unanswered until kvSecondPOPUPGetToken calls the copy kept in kvLoginEvent.
  switch (decideLoginTap(events_, ticked, kvSecondPOPUP, true, ToolMethod::getPrivacyTextUrl(allrawOperator))) {
    case TapDecision::proceed:
      if (decision) decision(true);
      break;
    case TapDecision::askHost:
      break;  // the page waits in its loading state for secondPUPUPGetToken:
    case TapDecision::refuse:
      if (decision) decision(false);
      break;
  }
}

void KVTessel::authViewPrivacyCheckboxStateToggled(bool checked) { events_.boxStatus(checked); }

// Does nothing outside second-confirmation mode or before a tap has been parked. The parked
// decision is not cleared after use, so a repeated answer calls the same one again.
void KVTessel::kvSecondPOPUPGetToken(bool getToken) {
  if (kvSecondPOPUP && kvLoginEvent) {
    auto decision = kvLoginEvent;  // the decision may park a new one
    decision(getToken);
  }
}

void KVTessel::kvVerificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion) {
  KQFSDKLogin& client = KQFSDKLogin::shareLogin();
  client.setTimeoutInterval(seconds * 1000);
  client.mobileAuthCompletion([phoneNumber, completion = std::move(completion)](const Value& answer) {
    const std::string code = platform::description(platform::get(answer, "resultCode"));
    const bool success = code == korvanet::kKQFSuccess;
    Value result = {{"resultCode", ToolMethod::mapResultcode(success ? "0" : code, "KV")}};
    if (auto desc = textOf(platform::get(answer, "desc"))) result["resultMsg"] = *desc;
    if (success) {
      if (auto bundle = ToolMethod::getVerificationPhoneEncryptType("KV", kSdkVersion,
                                                                    textOf(platform::get(answer, "token")), phoneNumber)) {
        result["encrypt"] = *bundle;
      }
    }
    if (completion) completion(result);
  });
}

bool KVTessel::kvCloseLoginController() {
  if (request_ && !request_->closed) {
    request_->closed = true;
    // A page still waiting for its pre-login is never presented: the client finds no presenter.
    if (request_->state == PageRequest::State::opening && customModel) customModel->currentVC.reset();
  }
  if (!closeOwnPage()) return false;
  ++closesInFlight_;
  return true;
}

void KVTessel::kvSetPrintLoggerEnable(bool enable) { KQFSDKLogin::shareLogin().printConsoleEnable(enable); }

void KVTessel::kvClearLoginCache() { KQFSDKLogin::shareLogin().delectScrip(); }

void KVTessel::otherBtn() { events_.otherLogin(); }

void KVTessel::kvDismiss() { events_.closeButton(); }

}  // namespace tessel
