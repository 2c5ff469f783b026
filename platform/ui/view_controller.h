// View controllers: a lazily loaded root view, appearance hooks, modal presentation with styles,
// transitioning delegates, animators and presentation controllers (presentation.h), and the responder
// chain. Controllers are shared objects (std::shared_ptr); a presenter keeps its presented controller, the
// presented one knows its presenter weakly. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace platform::ui {

class NavigationController;
class NavigationItem;
class TransitioningDelegate;
class TransitionCoordinator;
class PresentationController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

// The platform's values.
enum class ModalPresentationStyle : int {
  FullScreen = 0, PageSheet = 1, FormSheet = 2, CurrentContext = 3, Custom = 4, OverFullScreen = 5,
  OverCurrentContext = 6, Popover = 7, None = -1, Automatic = -2
};
enum class ModalTransitionStyle : int { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };
enum class StatusBarStyle : int { Default = 0, LightContent = 1, DarkContent = 3 };
// Interface orientations (status bar) and their masks.
enum InterfaceOrientation : int {
  kOrientationUnknown = 0, kOrientationPortrait = 1, kOrientationPortraitUpsideDown = 2,
  kOrientationLandscapeRight = 3, kOrientationLandscapeLeft = 4
};
enum InterfaceOrientationMask : unsigned {
  kMaskPortrait = 1u << 1, kMaskLandscapeLeft = 1u << 4, kMaskLandscapeRight = 1u << 3,
  kMaskPortraitUpsideDown = 1u << 2, kMaskLandscape = (1u << 3) | (1u << 4), kMaskAll = 30,
  kMaskAllButUpsideDown = 26
};

using Completion = std::function<void()>;

// A bar button item: a custom view, or a title/image with an action.
struct BarButtonItem {
  ViewPtr customView;
  std::string title;
  ImagePtr image;
  std::function<void()> action;
};

class NavigationItem {
 public:
  std::string title;
  ViewPtr titleView;
  std::optional<BarButtonItem> leftBarButtonItem;
  std::optional<BarButtonItem> rightBarButtonItem;
  bool hidesBackButton = false;
};

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The root view, loaded on first use: loadView() then viewDidLoad().
  View& view();
  ViewPtr viewPtr();
  bool isViewLoaded() const { return view_ != nullptr; }
  // Replaces the root view (from loadView, or before the view is loaded).
  void setView(ViewPtr view);

  // Hooks for subclasses.
  // Makes the root view; the default is a plain view with the main screen's bounds.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual bool shouldAutorotate() const { return true; }
  virtual unsigned supportedInterfaceOrientations() const { return kMaskAllButUpsideDown; }

  std::string title;
  NavigationItem& navigationItem() { return navigationItem_; }
  bool extendedLayoutIncludesOpaqueBars = false;
  bool modalPresentationCapturesStatusBarAppearance = false;
  Size preferredContentSize;

  // --- Presentation ---
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }
  ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(ModalTransitionStyle s) { transitionStyle_ = s; }
  // The transitioning delegate, held weakly as on the platform: keep it alive yourself.
  void setTransitioningDelegate(std::weak_ptr<TransitioningDelegate> d) { transitioningDelegate_ = std::move(d); }
  std::shared_ptr<TransitioningDelegate> transitioningDelegate() const { return transitioningDelegate_.lock(); }

  // Presents `vc` over this controller (or its topmost ancestor). The completion runs once, on the main
  // queue, after the transition finished (animated: when the animator completes the transition; the
  // built-in transitions take 0.3 s). A controller that is already presenting, or a `vc` that is already
  // presented, refuses (logged) and the completion is not called — as on the platform. Presenting or
  // dismissing while a transition runs waits until it ended.
  void presentViewController(const ViewControllerPtr& vc, bool animated, Completion completion = {});
  // Dismisses the controller this one presents, or, when it presents none, this controller itself (asking
  // its presenter). Controllers presented above the dismissed one go with it. The completion runs once on
  // the main queue after the transition (also when there was nothing to dismiss).
  void dismissViewController(bool animated, Completion completion = {});
  ViewController* presentingViewController() const;
  ViewControllerPtr presentedViewController() const { return presented_; }
  // True while a presentation or dismissal of this controller runs.
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  // The presentation controller of the current presentation of this controller (custom style), or null.
  std::shared_ptr<PresentationController> presentationController() const { return presentationController_; }
  // The coordinator of the transition running for this controller, or null.
  std::shared_ptr<TransitionCoordinator> transitionCoordinator() const;

  // --- Containment ---
  ViewController* parentViewController() const { return parent_; }
  const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
  void addChildViewController(const ViewControllerPtr& child);
  void removeFromParentViewController();
  // The navigation controller this controller is in (itself not counted), or null.
  NavigationController* navigationController() const;

  // Responder chain: the superview of the root view, else the presenting controller.
  Responder* nextResponder() const override;
  virtual std::string typeName() const { return "ViewController"; }

  // True between viewDidAppear and viewWillDisappear's end (the controller is on screen).
  bool isVisible() const { return visible_; }

  // Appearance transitions (the platform's beginAppearanceTransition/endAppearanceTransition), driven by
  // windows, presentation and containers: will-appear/disappear now, did-appear/disappear at the end.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance(bool animated);

 private:
  friend class PresentationEngine;
  friend class NavigationController;
  ViewPtr view_;
  bool loadingView_ = false;
  NavigationItem navigationItem_;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
  ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
  std::weak_ptr<TransitioningDelegate> transitioningDelegate_;
  ViewControllerPtr presented_;
  std::weak_ptr<ViewController> presenting_;
  std::shared_ptr<PresentationController> presentationController_;
  std::shared_ptr<TransitionCoordinator> coordinator_;
  ViewController* parent_ = nullptr;
  std::vector<ViewControllerPtr> children_;
  bool beingPresented_ = false, beingDismissed_ = false;
  bool visible_ = false;
  int appearanceState_ = 0;  // 0 gone, 1 appearing, 2 shown, 3 disappearing
};

}  // namespace platform::ui
