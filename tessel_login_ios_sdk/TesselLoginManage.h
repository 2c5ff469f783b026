// The one object a host app talks to: detects the SIM's carrier, asks the aggregator backend for the
// channel and the carrier credentials, routes pre-login, login and verification to that channel's adapter,
// turns carrier answers into aggregator result dictionaries (with the encrypted bundle on success),
// reports failures as statistics and relays page events to the host's delegate.
// Host calls and their completions run on the main thread.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/GetDeviceMsg.h"
#include "tessel_login_ios_sdk/KVTessel.h"
#include "tessel_login_ios_sdk/PJTessel.h"
#include "tessel_login_ios_sdk/RZTessel.h"
#include "tessel_login_ios_sdk/TesselTypes.h"

namespace tessel {

// The host's delegate: every member optional; an unset member is an event the host does not take.
struct tesselManageDelegate {
  std::function<void()> tesselLogclick;                       // login tapped, box ticked
  std::function<void()> otherLogclick;                        // other-login button
  std::function<void()> closeButtonClick;                     // back or close button
  std::function<void()> uncheckPrivacy;                       // login tapped, box unticked
  std::function<void(bool)> privacyAgreementBoxStatus;        // the box was toggled
  std::function<void()> closeAuthViewControllerCompleted;     // a page closed by closeAuthViewController
  std::function<void(const platform::Value&)> secondPUPUPTesselLogclick;  // {"title", "url"}
};

class TesselLoginManage {
 public:
  // The process-wide facade, created once.
  static TesselLoginManage& instance();
  // A facade of its own (hosts use instance(); tests make fresh ones).
  TesselLoginManage();
  ~TesselLoginManage();
  TesselLoginManage(const TesselLoginManage&) = delete;
  TesselLoginManage& operator=(const TesselLoginManage&) = delete;

  // The host's delegate, held weakly.
  std::shared_ptr<tesselManageDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<tesselManageDelegate> delegate) { delegate_ = std::move(delegate); }

  // Start-up: carrier detection, network-type count, operator lookup, channel check, registration.
  // `completion` runs once on the main queue with {"code", "msg"} (+ "userId", "operatorType", "channel"
  // with "200").
  void initLogin(const std::string& appId, const std::string& secret, Completion completion);
  // Routed by channel; each completion runs once with {"resultCode", "resultMsg", "operatorType",
  // "channel"} (+ "encrypt" on login and verification success). A login without a controller (none, or the
  // host's has gone) is refused at once with "01000001": there would be no page to tap.
  void preLogin(double seconds, Completion completion);
  void loginToken(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                  Completion completion);
  void verificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion);

  // Every adapter closes its own page; the host hears closeAuthViewControllerCompleted once, when the
  // last of them has ended (nothing when no page was ever asked for).
  void closeAuthViewController();
  void secondPUPUPGetToken(bool getToken); // to the channel's adapter only
  void setPrintLoggerEnable(bool enable);  // the aggregator's console and all three carrier clients'
  bool checkDeviceCellularDataEnable();    // the third carrier's check, whatever the channel
  std::string getOperatorType();           // a fresh carrier detection
  void clearLoginCache();                  // first, then second carrier
  std::string getVersion() const;          // "V1.2.7"

  // State.
  const std::string& rawOperator() const { return rawOperator_; }
  const std::optional<std::string>& channelType() const { return channelType_; }
  GetDeviceMsg& getDeviceMsg() { return getDeviceMsg_; }
  // The adapters, each created on first use with the facade as its delegate.
  KVTessel& kvTessel();
  PJTessel& pjTessel();
  RZTessel& rzTessel();

  // What the completion handed to an adapter does with its answer: maps a pre-login or login answer of
  // `channel`'s adapter to the aggregator result, answers `completion`, then reports a failure. Public so
  // the adapters' answers can be replayed.
  enum class Call { preLogin, loginToken };
  void finishCall(Call call, const std::string& channel, const platform::Value& raw,
                  const Completion& completion);

  // The channel value the host sees: the channel code without its first letter.
  static std::string channelValue(const std::string& channel);

 private:
  void loadOperaterName();
  void finishInit(const platform::Value& reply, const Completion& completion);
  void finishVerification(const std::string& channel, const platform::Value& answer,
                          const Completion& completion);
  // The refusal for a missing or unknown channel, or nothing when the channel routes. A pre-login or
  // login (not a verification) on "KV" is also refused while the Korvanet client is unregistered (a
  // rejected channel, or credentials it did not take): that client would never answer it.
  enum class Routed { preLogin, loginToken, verification };
  std::optional<platform::Value> refusal(Routed call);
  void sendEvent(const std::string& event, const std::optional<std::string>& code,
                 const std::optional<std::string>& message);
  // Wraps `fn` so it does nothing once this facade is gone.
  Completion guarded(std::function<void(TesselLoginManage&, const platform::Value&)> fn);

  // Relays of the adapters' page events to the host's delegate.
  void tesselTesselLogclick();
  void tesselOtherLogclick();
  void tesselCloseButtonClick();
  void tesselUncheckPrivacy();
  void tesselPrivacyAgreementStatus(bool status);
  void tesselCloseAuthViewControllerCompleted();
  void secondPOPUPTesselLogclicks(const platform::Value& payload);

  std::weak_ptr<tesselManageDelegate> delegate_;
  std::string rawOperator_;
  std::optional<std::string> channelType_;
  GetDeviceMsg getDeviceMsg_;
  std::shared_ptr<KVTessel> kvTessel_;
  std::shared_ptr<PJTessel> pjTessel_;
  std::shared_ptr<RZTessel> rzTessel_;
  std::shared_ptr<kvTesselDelegate> kvRelay_;
  std::shared_ptr<pjTesselDelegate> pjRelay_;
  std::shared_ptr<rzTesselDelegate> rzRelay_;
  // Per closeAuthViewController still running, oldest first: how many adapters' close events are due.
  std::deque<int> closesPending_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tessel
