// The page controllers of Korvanet's client: KQCanvasViewController (a content view, enter and exit
// reports, the presentation manager, orientation) ← KQLoginViewController (the alert) ←
// KQAuthViewController (the login page and its events), and KQNavigationController that wraps them.
// The facade drives a login page only through the delegates below. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvanet_client/ui/KQAppearanceCanvasView.h"
#include "korvanet_client/ui/KQLoginCarrierConfiguration.h"
#include "korvanet_client/ui/KQPresentationManager.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"

namespace korvanet {

class KQCanvasViewController;
class KQAuthViewController;

// Optional methods: an unset member is one the delegate does not implement.
struct KQCanvasViewControllerEventDelegate {
  virtual ~KQCanvasViewControllerEventDelegate() = default;
  std::function<void(KQCanvasViewController&)> canvasViewControllerDidEnter;
  std::function<void(KQCanvasViewController&, double residenceTime)>
      canvasViewControllerDidExitWithResidencetime;
};

struct KQAuthViewControllerEventDelegate : KQCanvasViewControllerEventDelegate {
  std::function<void(KQAuthViewController&, bool smsAuthOn)> authViewControllerDidSwitchAccount;
  std::function<void(KQAuthViewController&, const std::string& url)> authViewControllerDidTouchPrivacyURL;
  std::function<void(KQAuthViewController&, bool checked)> authViewControllerDidTouchPrivacyForState;
};

// Required: the delegate runs the token request and calls `completion` when it is over.
struct KQAuthViewControllerLoginDelegate {
  std::function<void(KQAuthViewController&, std::function<void()> completion)>
      authViewControllerDidLoginAuthCompletion;
};

// Wraps a page: no rotation, only the page's orientation, an opaque bar.
class KQNavigationController : public platform::ui::NavigationController {
 public:
  using NavigationController::NavigationController;
  void viewDidLoad() override;
  bool shouldAutorotate() const override { return false; }
  // Top page with orientation 3: landscape right only (8); 4: landscape left only (16); else portrait (2).
  unsigned supportedInterfaceOrientations() const override;
  std::string typeName() const override { return "KQNavigationController"; }
};
using KQNavigationControllerPtr = std::shared_ptr<KQNavigationController>;

class KQCanvasViewController : public platform::ui::ViewController {
 public:
  // Stores the configuration, asks the device for its orientation and makes the presentation manager.
  explicit KQCanvasViewController(KQLoginCarrierConfigurationPtr configuration);

  // A new controller of type T in a KQNavigationController that captures the status bar, with the window
  // configuration's presentation style and the controller's presentation manager as transitioning delegate.
  template <typename T>
  static std::shared_ptr<KQNavigationController> navigationFor(
      const KQLoginCarrierConfigurationPtr& configuration) {
    if (!configuration) return nullptr;
    return wrap(std::make_shared<T>(configuration));
  }

  const KQLoginCarrierConfigurationPtr& loginConfiguration() const { return loginConfiguration_; }
  const std::shared_ptr<KQPresentationManager>& presentationManager() const { return presentationManager_; }
  // The page's content view, made on first use.
  const std::shared_ptr<KQAppearanceCanvasView>& contentView();
  // Held weakly; which optional methods it implements is noted now.
  void setEventDelegate(std::weak_ptr<KQCanvasViewControllerEventDelegate> d);
  std::shared_ptr<KQCanvasViewControllerEventDelegate> eventDelegate() const { return eventDelegate_.lock(); }

  // Places the content view for the controller view's current size (the presentation calls it once the
  // page has its final size).
  virtual void layoutContentView() {}

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  platform::ui::StatusBarStyle preferredStatusBarStyle() const override;
  std::string typeName() const override { return "KQCanvasViewController"; }

 protected:
  static std::shared_ptr<KQNavigationController> wrap(const std::shared_ptr<KQCanvasViewController>& page);
  virtual std::shared_ptr<KQAppearanceCanvasView> makeContentView();
  virtual void contentViewDidEnter() {}
  virtual void contentViewDidExit(double /*residenceTime*/) {}
  bool eventDelegateHasEnter_ = false;
  bool eventDelegateHasExit_ = false;
  int statusBarOrientationAtCreation_ = 0;

 private:
  KQLoginCarrierConfigurationPtr loginConfiguration_;
  std::shared_ptr<KQPresentationManager> presentationManager_;
  std::shared_ptr<KQAppearanceCanvasView> contentView_;
  std::shared_ptr<KQAppearanceCanvasViewDelegate> canvasDelegate_;
  std::weak_ptr<KQCanvasViewControllerEventDelegate> eventDelegate_;
  bool appeared_ = false;
};

class KQLoginViewController : public KQCanvasViewController {
 public:
  using KQCanvasViewController::KQCanvasViewController;
  void viewDidLoad() override;
  // A transient alert over the page on the toast background.
  void showAlertWithMessage(const std::string& message);
  platform::ui::ImagePtr toastImage;
  std::string typeName() const override { return "KQLoginViewController"; }
};

class KQAuthViewController : public KQLoginViewController {
 public:
  explicit KQAuthViewController(KQLoginCarrierConfigurationPtr configuration);
  // Asks the device for the orientation the status bar had when the controller was made.
  ~KQAuthViewController() override;

  // The login page in its navigation controller; null without a configuration. In window mode the
  // platform's own transition (the configured style) replaces the custom one.
  static std::shared_ptr<KQNavigationController> navigationWithCarrierConfiguration(
      const KQLoginCarrierConfigurationPtr& configuration);

  // Held weakly; which optional methods it implements is noted now.
  void setEventDelegate(std::weak_ptr<KQAuthViewControllerEventDelegate> d);
  void setAuthDelegate(std::weak_ptr<KQAuthViewControllerLoginDelegate> d);

  std::shared_ptr<KQAppearanceAuthView> authView();
  void toggleCheckboxState();
  void startLoading();
  void stopLoading();
  int statusBarOrientation() const { return statusBarOrientationAtCreation_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void layoutContentView() override;
  // Ends the chain of the page's events.
  bool respond(const std::string& event, const platform::Value& data) override;
  std::string typeName() const override { return "KQAuthViewController"; }

 protected:
  std::shared_ptr<KQAppearanceCanvasView> makeContentView() override;
  void contentViewDidExit(double residenceTime) override;

 private:
  std::weak_ptr<KQAuthViewControllerLoginDelegate> authDelegate_;
  std::weak_ptr<KQAuthViewControllerEventDelegate> authEventDelegate_;
  bool hasLogin_ = false, hasSwitch_ = false, hasURL_ = false, hasState_ = false;
};

}  // namespace korvanet
