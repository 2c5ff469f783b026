// The facade's bridge to the first carrier's client (Korvanet): registration, pre-login, the client's own
// login page described from ClickLogConfig, verification, closing, the console switch and the cached
// pre-login credential. Page events reach the facade through kvTesselDelegate. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvanet_client/KQFSDKLogin.h"
#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/TesselAdapter.h"
#include "tessel_login_ios_sdk/TesselTypes.h"

namespace tessel {

// Page events for the facade; an unset member is an event the receiver does not take.
struct kvTesselDelegate {
  std::function<void()> kvTesselLogclick;
  std::function<void(const platform::Value&)> kvSecondPUPUPTesselLogclick;  // {"title", "url"}
  std::function<void()> kvOtherLogclick;
  std::function<void()> kvCloseButtonClick;
  std::function<void()> kvUncheckPrivacy;
  std::function<void(bool)> kvPrivacyAgreementBoxStatus;
  std::function<void()> kvCloseLoginControllerCompleted;
};

// The client shows its own page from the model the adapter fills (KVTessel+Model.h); the adapter shares with
// the other two the page events, the host's controller, the login tap's decision (authRequestWillStart) and
// closing only its own page: the page the client presents is registered as the adapter's own when the client
// reports it shown ("200087").
class KVTessel : public TesselAdapter, public std::enable_shared_from_this<KVTessel> {
 public:
  KVTessel();

  std::weak_ptr<kvTesselDelegate> delegate;  // the facade

  // Registers the client with the backend's credentials (console output on, the adapter its delegate).
  void korvanonce(const std::string& clientId, const std::string& clientSecret);
  // Whether the client is registered: unregistered, it answers neither the pre-login nor the login page.
  bool kvIsRegistered() const;
  // Pre-login with `seconds` (the client takes milliseconds); `completion` gets the client's answer
  // unchanged ("resultCode" "103000" on success, "desc", ...). An unregistered client never answers.
  void showImplicitLogin(double seconds, Completion completion);
  // Opens the client's login page; `rawOperatorStr` is the carrier detected on the device. `completion`
  // runs for a failed pre-login and once per tap that ends in a token result; the page being shown
  // ("200087") deletes the client's cached scrip and is not passed on.
  void getTokenExp(ViewControllerPtr controller, ClickLogConfigPtr config, const std::string& rawOperatorStr,
                   double getTokenTimeout, Completion completion);
  // Whether the page of the last login call is being opened or is up (until it is closed, leaves the screen,
  // or its pre-login failed): the client keeps one page's model and answers at a time, so the facade refuses
  // a second login call meanwhile.
  bool kvPageOpen() const;
  // The host's answer in second-confirmation mode: calls the parked decision (which acts once per tap).
  void kvSecondPOPUPGetToken(bool getToken);
  // Verification; `completion` runs once with an already mapped {"resultCode", "resultMsg", "encrypt"}.
  void kvVerificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion);
  // Dismisses the client's page presented on aController (kvCloseLoginControllerCompleted when it is gone).
  // True when that event follows: after any login call, also when no page is up. A page whose pre-login is
  // still running is never shown, and that login call answers nothing more.
  bool kvCloseLoginController();
  void kvSetPrintLoggerEnable(bool enable);
  void kvClearLoginCache();
  // Actions of the page's custom-area buttons.
  void otherBtn();
  void kvDismiss();

  // The client's questions (authRequestWillStart, authViewPrivacyCheckboxStateToggled).
  void authRequestWillStart(std::function<void(bool)> decision);
  void authViewPrivacyCheckboxStateToggled(bool checked);

  // State of the last login call; closing the page clears none of it.
  std::shared_ptr<korvanet::KQFCustomModel> customModel;  // kept alive here: the client holds it weakly
  bool authWindow = false;
  bool edgeWindow = false;
  bool kvSecondPOPUP = false;
  std::function<void(bool)> kvLoginEvent;
  std::string allrawOperator;

 private:
  // The page of one login call, from the call to its close.
  struct PageRequest {
    enum class State { opening, shown, failed } state = State::opening;
    bool closed = false;  // the host closed it (before it was shown: it is never shown)
    std::weak_ptr<platform::ui::ViewController> page;  // the navigation controller the client presented
  };
  void openPage(const std::shared_ptr<korvanet::KQFCustomModel>& model, const std::shared_ptr<PageRequest>& request,
                Completion completion);

  std::shared_ptr<korvanet::KQFSDKLoginDelegate> clientDelegate_;
  std::shared_ptr<PageRequest> request_;
  // Closes whose page has not yet gone, and the login call that waits for them.
  int closesInFlight_ = 0;
  std::function<void()> afterClose_;
};

}  // namespace tessel
