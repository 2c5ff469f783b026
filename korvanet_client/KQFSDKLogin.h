// The only entry of the Korvanet client: registration, the pre-login (masked number and scrip over the
// cellular interface), the page login that shows the client's own page and answers each login tap with a
// token, and the number verification. Every network task is a service chain (KQFServiceOperation); the
// facade writes the per-call values the chains read, turns the page's taps into token requests, keeps the
// page's counters and sends the page's usage reports. Main thread only; every block runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "korvanet_client/KQFResult.h"
#include "korvanet_client/service/KQFStatistics.h"
#include "korvanet_client/ui/KQCanvasViewController.h"
#include "korvanet_client/ui/KQFCustomModel.h"
#include "platform/foundation/value.h"

namespace korvanet {

// The caller's hooks; an unset member is a method the delegate does not implement.
struct KQFSDKLoginDelegate {
  // Before each token request of a login tap: YES goes on (ticking the box when it is not), NO ends the tap.
  // The block acts on its first call only, and only while its tap's page is up.
  std::function<void(std::function<void(bool)> decision)> authRequestWillStart;
  // Each change of the page's privacy checkbox.
  std::function<void(bool checked)> authViewPrivacyCheckboxStateToggled;
};

// The memory-domain values of registration.
inline constexpr const char* kKQFSDKVersion = "zintra_iOS_5.9.8";
inline constexpr double kKQFDefaultTimeoutMs = 8000;
// Accepted taps of one page after which later taps are refused with "200062".
inline constexpr std::uint64_t kKQFMaxTapsPerPage = 5;
inline constexpr const char* kKQFTooManyTapsAlert = "请返回后重试";

class KQFSDKLogin {
 public:
  // The process-wide instance (never destroyed).
  static KQFSDKLogin& shareLogin();

  // Stores both texts, the default time-out and the client version. Registered while both are non-empty.
  void registerAppId(const std::string& appId, const std::string& AppKey);
  // Whether the pre-login and the page login will answer (both stay silent while unregistered).
  bool registered() const;
  // Milliseconds for every chain started afterwards; a value <= 0 stores 8000.
  void setTimeoutInterval(double milliseconds);
  void printConsoleEnable(bool enable);
  // Held weakly.
  void setDelegate(std::weak_ptr<KQFSDKLoginDelegate> delegate) { delegate_ = std::move(delegate); }

  // Pre-login: `completion` runs once. Unregistered: a console warning, no request, no answer.
  void getPhoneNumberCompletion(KQFResultBlock completion);
  // Page login: a failing pre-login answers once and shows nothing; otherwise the page is presented on the
  // model's currentVC, `complete` gets "200087", then one answer per tap that passes the delegate. Answers
  // that arrive after the page has left the screen reach nobody. The caller keeps `model` alive.
  // Unregistered: as for the pre-login.
  void getAuthorizationWithModel(const KQFCustomModelPtr& model, KQFResultBlock complete);
  // Verification: number fetch (unless a valid scrip is cached) and token; `completion` runs once.
  void mobileAuthCompletion(KQFResultBlock completion);
  // Deletes the cached scrip from both domains; YES when either held one.
  bool delectScrip();

  // What the page now shown belongs to (null when none, or once it has gone).
  std::shared_ptr<KQAuthViewController> authVC() const { return authVC_.lock(); }
  std::shared_ptr<KQFCustomModel> customModel() const { return customModel_.lock(); }
  const KQFStatistics& statistics() const { return statistics_; }

  // The page's delegate methods (the page calls them through the delegates it is given).
  void authViewControllerDidLoginAuthCompletion(KQAuthViewController& page, std::function<void()> completion);
  void canvasViewControllerDidEnter(KQCanvasViewController& page);
  void canvasViewControllerDidExitWithResidencetime(KQCanvasViewController& page, double seconds);
  void authViewControllerDidTouchPrivacyURL(KQAuthViewController& page, const std::string& url);
  void authViewControllerDidTouchPrivacyForState(KQAuthViewController& page, bool state);

 private:
  KQFSDKLogin();
  bool isRegistered(const char* selector) const;
  static void setPreLoginValues();
  // The token request of a login tap the delegate let through.
  void getAuthTokenFromAuthViewController(const std::shared_ptr<KQAuthViewController>& page,
                                          std::function<void()> completion);
  // The one retry of a failed token request, with a fresh number fetch.
  void secondAuthForAuthViewController(std::uint64_t epoch, std::function<void()> completion, double tapTime);
  // Usage reports of the page: each sends a copy of authLoginData_.
  void sendLoginTimeReport(double tapTime);
  void sendTokenEventReport();
  void sendReport();
  void mergeIntoLoginData(const platform::Value& data);
  void answerPage(const KQFResult& result);

  std::weak_ptr<KQFSDKLoginDelegate> delegate_;
  std::weak_ptr<KQAuthViewController> authVC_;
  std::weak_ptr<KQFCustomModel> customModel_;
  KQFStatistics statistics_;
  platform::Value authEventData_ = platform::Value::object();
  platform::Value authLoginData_ = platform::Value::object();
  KQFResultBlock authLoginBlock_;
  // Grows at every page exit: a tap's answers act only while it is unchanged.
  std::uint64_t pageEpoch_ = 0;
  std::shared_ptr<KQAuthViewControllerEventDelegate> pageEvents_;
  std::shared_ptr<KQAuthViewControllerLoginDelegate> pageLogin_;
};

}  // namespace korvanet
