/*
 * Hosts the content view inside a page controller and translates what happens in it into delegate
 * calls. The content view is built on first use, laid out and attached when the page first
 * appears, and detached when the page really closes; attaching and detaching are what trigger the
 * enter and exit callbacks. Events raised by the login view end in KQAuthViewController::respond,
 * which starts the login with its loading overlay, shows the toast or informs the event delegate.
 * Delegates are held weakly, and the callbacks they offer are noted when they are set.
 */
#include "korvanet_client/ui/KQCanvasViewController.h"

#include "korvanet_client/ui/KQInternalAlertView.h"
#include "korvanet_client/ui/KQInternalBundleResource.h"
#include "korvanet_client/ui/KQInternalLoadingView.h"
#include "korvanet_client/ui/KQToast.h"
#include "platform/ui/screen.h"

namespace korvanet {

namespace ui = platform::ui;
using platform::Value;

// --- navigation controller -------------------------------------------------------------------------

void KQNavigationController::viewDidLoad() { navigationBar().translucent = false; }

// The page on top decides. A top controller that is not a canvas page, or one without a window
// configuration, gives portrait, as does any orientation value other than 3 and 4.
unsigned KQNavigationController::supportedInterfaceOrientations() const {
  auto page = std::dynamic_pointer_cast<KQCanvasViewController>(topViewController());
  if (!page || !page->loginConfiguration() || !page->loginConfiguration()->windowConfiguration())
    return ui::kMaskPortrait;
  switch (page->loginConfiguration()->windowConfiguration()->orientation) {
    case 3:
      return ui::kMaskLandscapeRight;
    case 4:
      return ui::kMaskLandscapeLeft;
    default:
      return ui::kMaskPortrait;
  }
}

// --- canvas controller -----------------------------------------------------------------------------

KQCanvasViewController::KQCanvasViewController(KQLoginCarrierConfigurationPtr configuration)
    : statusBarOrientationAtCreation_(ui::Application::shared().statusBarOrientation()),
      loginConfiguration_(std::move(configuration)),
      presentationManager_(std::make_shared<KQPresentationManager>()) {
  if (!loginConfiguration_) return;
  // The initializer list has already read the status bar orientation, so
  // statusBarOrientationAtCreation_ keeps the value from before this call. Reading it later would
  // make the destructor of the auth page restore the forced orientation.
  loginConfiguration_->forceDeviceOrientation();
  if (const auto& w = loginConfiguration_->windowConfiguration()) {
    presentationManager_->isLandscape = w->isLandscape();
    presentationManager_->direction = w->direction;
    presentationManager_->controllerSize = w->controllerSize();
  }
}

// The page must have a configuration: the constructor accepts a null one, but here it is
// dereferenced unchecked. Only the window configuration inside it may be absent, and then the
// presentation style stays at its default.
std::shared_ptr<KQNavigationController> KQCanvasViewController::wrap(
    const std::shared_ptr<KQCanvasViewController>& page) {
  auto nav = std::make_shared<KQNavigationController>(page);
  nav->modalPresentationCapturesStatusBarAppearance = true;
  if (const auto& w = page->loginConfiguration()->windowConfiguration())
    nav->setModalPresentationStyle(w->modalPresentationStyle);
  nav->setTransitioningDelegate(page->presentationManager());
  return nav;
}

std::shared_ptr<KQAppearanceCanvasView> KQCanvasViewController::makeContentView() {
  return std::make_shared<KQAppearanceCanvasView>();
}

// Built on first use and not in the constructor, where the virtual makeContentView() would not
// reach a subclass's version and weak_from_this() would still be empty.
const std::shared_ptr<KQAppearanceCanvasView>& KQCanvasViewController::contentView() {
  if (!contentView_) {
    contentView_ = makeContentView();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The view keeps only a weak pointer to this delegate, so the member is what keeps it alive.
    // Its lambdas in turn hold the controller weakly, because the controller owns them through
    // that member.
    canvasDelegate_ = std::make_shared<KQAppearanceCanvasViewDelegate>();
    canvasDelegate_->appearanceViewDidMoveToView = [weak](KQAppearanceCanvasView&) {
      auto self = std::static_pointer_cast<KQCanvasViewController>(weak.lock());
      if (!self) return;
      // The subclass hook runs before the outside delegate hears of the entry.
      self->contentViewDidEnter();
      auto d = self->eventDelegate();
      if (self->eventDelegateHasEnter_ && d && d->canvasViewControllerDidEnter)
        d->canvasViewControllerDidEnter(*self);
    };
    canvasDelegate_->appearanceViewDidRemoveFromView = [weak](KQAppearanceCanvasView& view) {
      auto self = std::static_pointer_cast<KQCanvasViewController>(weak.lock());
      if (!self) return;
      auto d = self->eventDelegate();
      if (!self->eventDelegateHasExit_ || !d || !d->canvasViewControllerDidExitWithResidencetime) return;
      d->canvasViewControllerDidExitWithResidencetime(*self, view.residenceTime());
      self->contentViewDidExit(view.residenceTime());
    };
    contentView_->setTouchEventDelegate(canvasDelegate_);
  }
  return contentView_;
}

// The flags record which callbacks exist at this moment. A callback assigned to the delegate
// afterwards is not called until the delegate is set again; one removed afterwards is caught by
// the second test at the call.
void KQCanvasViewController::setEventDelegate(std::weak_ptr<KQCanvasViewControllerEventDelegate> d) {
  eventDelegate_ = std::move(d);
  auto now = eventDelegate_.lock();
  eventDelegateHasEnter_ = now && now->canvasViewControllerDidEnter;
  eventDelegateHasExit_ = now && now->canvasViewControllerDidExitWithResidencetime;
}

void KQCanvasViewController::viewDidLoad() { view().setBackgroundColor(ui::Color::whiteColor()); }

void KQCanvasViewController::viewWillAppear(bool) {
  // The platform calls this again when a covering page closes. The guard keeps the content from
  // being laid out and attached a second time.
  if (appeared_) return;
  appeared_ = true;
  const auto& content = contentView();
  // Layout comes before addSubview, because attaching fires the enter callback and its receiver
  // should find the elements in place.
  layoutContentView();
  view().addSubview(content);
}

void KQCanvasViewController::viewDidDisappear(bool) {
  // Covered by a page it presents (the terms page) the stay goes on; closing the page ends it.
  const ui::ViewController* parent = parentViewController();
  // The parent is asked too, since the covering page may have been presented by the navigation
  // controller around this one.
  if (presentedViewController() || (parent && parent->presentedViewController())) return;
  // Tests the member instead of calling contentView(), which would build a view just to remove it.
  // The removal makes the view compute its residence time and fire the exit callback.
  if (contentView_) contentView_->removeFromSuperview();
}

ui::StatusBarStyle KQCanvasViewController::preferredStatusBarStyle() const {
  if (!loginConfiguration_ || !loginConfiguration_->windowConfiguration()) return ui::StatusBarStyle::Default;
  return loginConfiguration_->windowConfiguration()->statusBarStyle;
}

// --- login controller ------------------------------------------------------------------------------

void KQLoginViewController::viewDidLoad() {
  KQCanvasViewController::viewDidLoad();
  toastImage = KQInternalImage::korv_toastImage();
}

void KQLoginViewController::showAlertWithMessage(const std::string& message) {
  KQInternalAlertView::showAlertText(message, toastImage, view());
}

// --- auth controller -------------------------------------------------------------------------------

KQAuthViewController::KQAuthViewController(KQLoginCarrierConfigurationPtr configuration)
    : KQLoginViewController(std::move(configuration)) {}

// Puts back the orientation found when the page was created, undoing what the base constructor
// forced.
KQAuthViewController::~KQAuthViewController() { KQSetDeviceOrientation(statusBarOrientationAtCreation_); }

std::shared_ptr<KQNavigationController> KQAuthViewController::navigationWithCarrierConfiguration(
    const KQLoginCarrierConfigurationPtr& configuration) {
  // A null result ends the call before the configuration is dereferenced.
  auto nav = navigationFor<KQAuthViewController>(configuration);
  if (!nav) return nullptr;
  const auto& w = configuration->windowConfiguration();
  if (w && w->windowMode()) {
    // In window mode the configuration's own transition style is used in place of a custom
    // transitioning delegate; other pages keep what navigationFor gave them.
    nav->setTransitioningDelegate({});
    nav->setModalTransitionStyle(w->modalTransitionStyle);
  }
  return nav;
}

void KQAuthViewController::setEventDelegate(std::weak_ptr<KQAuthViewControllerEventDelegate> d) {
  // The delegate is kept twice: the base class uses its pointer for enter and exit, this class its
  // own for the account switch, privacy link and checkbox callbacks.
  KQCanvasViewController::setEventDelegate(std::weak_ptr<KQCanvasViewControllerEventDelegate>(d));
  authEventDelegate_ = d;
  auto now = d.lock();
  hasSwitch_ = now && now->authViewControllerDidSwitchAccount;
  hasURL_ = now && now->authViewControllerDidTouchPrivacyURL;
  hasState_ = now && now->authViewControllerDidTouchPrivacyForState;
}

void KQAuthViewController::setAuthDelegate(std::weak_ptr<KQAuthViewControllerLoginDelegate> d) {
  authDelegate_ = std::move(d);
  auto now = authDelegate_.lock();
  hasLogin_ = now && now->authViewControllerDidLoginAuthCompletion;
}

std::shared_ptr<KQAppearanceAuthView> KQAuthViewController::authView() {
  // The cast is unchecked and relies on makeContentView() below; a subclass that overrides that
  // must still return a KQAppearanceAuthView.
  return std::static_pointer_cast<KQAppearanceAuthView>(contentView());
}

std::shared_ptr<KQAppearanceCanvasView> KQAuthViewController::makeContentView() {
  return std::make_shared<KQAppearanceAuthView>();
}

void KQAuthViewController::viewDidLoad() {
  KQLoginViewController::viewDidLoad();
  // Must follow the base call, which paints the view white. layoutContentView later replaces the
  // clear colour with the translucent black.
  view().setBackgroundColor(ui::Color::clear());
  extendedLayoutIncludesOpaqueBars = true;
}

void KQAuthViewController::viewWillAppear(bool animated) {
  // Stands outside the base class's once-only guard, so the bar is hidden again on each
  // appearance, for instance on return from the terms page.
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
  KQLoginViewController::viewWillAppear(animated);
}

void KQAuthViewController::layoutContentView() {
  if (!loginConfiguration() || !loginConfiguration()->windowConfiguration()) return;
  const KQWindowConfiguration& w = *loginConfiguration()->windowConfiguration();
  const auto page = authView();
  const ui::Size size = view().bounds().size;
  view().setBackgroundColor(ui::Color::black().withAlpha(w.authWindowAlpha()));
  ui::Rect frame;
  if (w.windowMode()) {
    // The scale holds fractions of the view. A view of 375 × 667 with factors 0.8 and 0.5 gives a
    // window of 300 × 333.5 at (37.5, 166.75).
    const ui::Size scale = w.windowSizeScale();
    const double width = size.width * scale.width, height = size.height * scale.height;
    frame = ui::Rect((size.width - width) / 2, (size.height - height) / 2, width, height);
  } else {
    // Outside window mode the page takes the full width and sits at the bottom edge: a height of
    // 400 in a view 667 high puts its top at 267.
    const double height = w.controllerSize().height;
    frame = ui::Rect(0, size.height - height, size.width, height);
  }
  // The elements are laid out once for the page's size; a later move of the same size keeps them.
  const bool layOut = !page->appearance() || page->frame().size != frame.size;
  // Set only after the old size was compared, and before setAppearance, which lays the elements
  // out from the view's bounds.
  page->setFrame(frame);
  if (!layOut) return;
  page->cornerRadius = w.cornerRadius();
  // windowMode and securityPhone are inputs of the layout that setAppearance starts, so both have
  // to be assigned before it.
  page->windowMode = w.windowMode();
  if (w.windowMode()) {
    page->layer().cornerRadius = w.cornerRadius();
    page->setClipsToBounds(true);
  }
  page->securityPhone = loginConfiguration()->securityPhone();
  page->setAppearance(loginConfiguration()->appearanceAuth());
  page->setBackgroundColor(ui::Color::whiteColor());
}

// Before the first layout the view has no checkbox, so the call changes nothing and reports
// nothing.
void KQAuthViewController::toggleCheckboxState() { authView()->toggleCheckboxState(); }

void KQAuthViewController::startLoading() {
  const auto& appearance = loginConfiguration() ? loginConfiguration()->appearanceAuth() : nullptr;
  if (appearance && appearance->authLoadingViewBlock) {
    auto overlay = ui::make<ui::View>(view().bounds());
    // The tag is the only link to stopLoading(), which finds the overlay by it.
    overlay->setTag(kKQCustomLoadingTag);
    view().addSubview(overlay);
    appearance->authLoadingViewBlock(*overlay);
    return;
  }
  KQInternalLoadingView::startLoadingInSuperView(view());
}

void KQAuthViewController::stopLoading() {
  // Looks for the overlay itself instead of asking the appearance again, so what is removed
  // matches what was shown. Without a tagged view the built-in loading view is stopped.
  if (ui::ViewPtr custom = view().viewWithTagPtr(kKQCustomLoadingTag)) {
    custom->removeFromSuperview();
    return;
  }
  KQInternalLoadingView::stopLoadingInSuperView(view());
}

void KQAuthViewController::contentViewDidExit(double) { stopLoading(); }

bool KQAuthViewController::respond(const std::string& event, const Value& data) {
  // A strong reference keeps the page alive until this call returns, even if a delegate closes it
  // meanwhile.
  auto self = std::static_pointer_cast<KQAuthViewController>(shared_from_this());
  auto login = [self] {
    auto d = self->authDelegate_.lock();
    if (!self->hasLogin_ || !d || !d->authViewControllerDidLoginAuthCompletion) return;
    // Loading starts before the delegate is called, so a completion that runs at once already
    // finds the overlay to remove.
    self->startLoading();
    // The delegate may hold the completion for a long time. A weak pointer keeps that from
    // prolonging the page's life, and a late completion then does nothing.
    std::weak_ptr<KQAuthViewController> weak = self;
    d->authViewControllerDidLoginAuthCompletion(*self, [weak] {
      if (auto page = weak.lock()) page->stopLoading();
    });
  };
  auto events = authEventDelegate_.lock();
  if (event == kKQAuthLoginEvent) {
    // The data is whether the button was enabled at the tap. Only a boolean or number that reads
    // as true starts the login; other types are ignored.
    if ((data.is_boolean() || platform::isNumber(data)) && platform::boolOf(data)) login();
  } else if (event == kKQTouchAuthBtnEvent) {
    // Here the data is not consulted: the view raises this event only when the privacy state is to
    // be ignored.
    login();
  } else if (event == kKQAuthToastEvent) {
    // Hides the current toast first, so repeated taps replace it.
    korv_hideToast(view());
    const auto& appearance = loginConfiguration()->appearanceAuth();
    korv_showToast(view(), appearance ? appearance->checkTipText : std::nullopt);
  } else if (event == kKQAuthCheckPrivacyState) {
    if (hasState_ && events) events->authViewControllerDidTouchPrivacyForState(*this, platform::boolOf(data));
  } else if (event == kKQAuthTouchPrivacyURL) {
    if (hasURL_ && events) events->authViewControllerDidTouchPrivacyURL(*this, platform::stringOf(data));
  } else if (event == kKQAuthSwitchEvent) {
    if (hasSwitch_ && events)
      events->authViewControllerDidSwitchAccount(*this, loginConfiguration()->isSmsAuthOn());
  }
  // Unknown events are reported as handled too, so nothing travels further up the chain from here.
  return true;
}

}  // namespace korvanet
