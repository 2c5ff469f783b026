// What every carrier's road of the demo does the same way: it prints its lines (to the options' printer,
// else standard output) and records its failed steps in the report, waits on the main loop for each answer,
// sets up the demo host and the host app's own page with a recording delegate, runs init and the close, opens
// the bundles the host receives, and ends with the page events and its verdict. Each road adds its carrier's
// peers, pre-login, login page and token checks. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_host.h"
#include "demo/road_step.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace demo {

class DemoRoad {
 protected:
  // When the carrier clients' console switches take the demo's option: before init, or once init answered
  // (a client that switches its console on when it registers).
  enum class Console { BeforeInit, AfterInit };

  DemoRoad(const RoadOptions& options, Console console) : options_(options), console_(console) {}
  virtual ~DemoRoad() = default;
  DemoRoad(const DemoRoad&) = delete;
  DemoRoad& operator=(const DemoRoad&) = delete;

  void say(const std::string& line) const;
  // Records a failed step, with why, and prints it.
  void fail(const std::string& why);
  // Runs the main loop until `done` or 20 s passed (a failed step `what`).
  bool await(const std::function<bool()>& done, const std::string& what);
  std::string write(const platform::Value& v) const { return printableJson(v); }
  // Makes the call with a completion, waits for its answer and prints it ("<what> answer: ..."). Nothing when
  // no answer came in time (a failed step).
  std::optional<platform::Value> ask(const std::string& what,
                                     const std::function<void(tessel::Completion)>& call);
  // False, with a failed step, when `answer`'s "resultCode" is not "0".
  bool succeeded(const platform::Value& answer, const std::string& what);

  // The sandbox, trust and backend (demo_), with the stand-in network carrying `cellularAddress`.
  void openHost(const std::string& cellularAddress);
  // The host app's own page in a window, and the recording delegate on the facade.
  void setUpHost();
  // The facade's init with the app's credentials; false unless it answered "200".
  bool init();
  // Where the login page image `file` goes: the option, else $TESSEL_DEMO_PAGES_DIR, else
  // /tmp/tessel-demo-pages (made when missing).
  std::string pageImagePath(const std::string& file) const;
  // The login page of the host's page description ("Tessel Demo" and its terms) asked for; the answers
  // the host receives collect in the vector.
  std::shared_ptr<std::vector<platform::Value>> askLogin();
  // The user's tap: the privacy box ticked, then the login button.
  void tapBoxAndLogin(platform::ui::Control& box, platform::ui::Control& login);
  // The login's answer: printed, and false (a failed step) unless it succeeded with an "encrypt" bundle whose
  // token the carrier's gateway issued (when the demo can open it).
  bool loginAnswered(const platform::Value& answer);
  // The verification's answer: it succeeded, and its bundle (when the demo can open it) carries the number
  // verified and an access code the carrier's gateway issued.
  bool verified(const platform::Value& answer);
  // The bundle in `answer`'s "encrypt", opened with the backend's key and printed ("decrypted <what>: ...").
  // Nothing when the demo has no key for that backend (`*opened` false: the bundle is printed for the host's
  // server) or when the key could not open it (a failed step, `*opened` true).
  std::optional<platform::Value> openAnswer(const platform::Value& answer, const std::string& what, bool* opened);
  // Whether the login bundle's token is one the carrier's gateway issued (printed; a failed step when not).
  virtual bool tokenIssued(const platform::Value& bundle, const std::string& token) = 0;
  // Whether a verification's access code is one the carrier's gateway issued (true when the gateway is not
  // the embedded one).
  virtual bool accessCodeIssued(const std::string& accessCode) const = 0;
  // The facade's close: the host's delegate hears it and the page is gone.
  bool close();
  // The page events the delegate received, `extra` lines, the image and the verdict (report_.ok).
  void summarise(const std::vector<std::string>& extra = {});
  // Lets go of the facade's delegate, the host's page, then (`stopPeers`) the road's own peers, then the
  // demo host; returns the report.
  RoadReport finish(const std::function<void()>& stopPeers);

  const RoadOptions& options_;
  RoadReport report_;
  std::unique_ptr<DemoHost> demo_;  // sandbox, trust, network, backend
  std::shared_ptr<platform::ui::ViewController> host_;
  std::shared_ptr<platform::ui::Window> window_;

 private:
  const Console console_;
  std::shared_ptr<tessel::tesselManageDelegate> delegate_;
  bool closed_ = false;
};

}  // namespace demo
