// The custom presentation of Korvanet's login page (full screen or bottom sheet): the page's
// transitioning delegate, the slide animator and the presentation controller with its dimming view.
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/presentation.h"

namespace korvanet {

// The tag of the presenter's snapshot that sits behind a presented page.
inline constexpr long kKQSnapshotTag = 10000;

// Slides the page in from one edge (presenting) or out to it (dismissing); other directions show the page
// in place after the same duration.
class KQPresentationAnimator : public platform::ui::AnimatedTransitioning {
 public:
  static std::shared_ptr<KQPresentationAnimator> animatorWithDirection(unsigned long direction, bool present);

  bool present = true;
  unsigned long direction = 0;
  double animationDuration = 0.25;

  double transitionDuration(const platform::ui::TransitionContext* /*context*/) const override {
    return animationDuration;
  }
  void animateTransition(const platform::ui::TransitionContextPtr& context) override;
};

class KQPresentationController : public platform::ui::PresentationController {
 public:
  KQPresentationController(const platform::ui::ViewControllerPtr& presented,
                           platform::ui::ViewController* presenting, unsigned long direction,
                           bool isLandscape);

  bool isLandscape = false;
  unsigned long direction = 0;
  platform::ui::Size controllerSize;
  // The last frame computed for the presented view.
  platform::ui::Rect presentedFrame() const { return presentedFrame_; }
  // Black at 30 %, view alpha 0, with a tap recogniser that does nothing (made on first use).
  const platform::ui::ViewPtr& dimmingView();

  // Size = controllerSize; origin by direction: 0 at the bottom, 1 at the right, others at (0, 0).
  platform::ui::Rect frameOfPresentedViewInContainerView() const override;
  platform::ui::Size preferredContentSize() const { return controllerSize; }
  platform::ui::Size sizeForChildContentContainer(platform::ui::ViewController& /*child*/,
                                                  platform::ui::Size /*parentSize*/) const override {
    return controllerSize;
  }
  void presentationTransitionWillBegin() override;
  void dismissalTransitionWillBegin() override;
  void presentationTransitionDidEnd(bool completed) override;
  void dismissalTransitionDidEnd(bool completed) override;
  void containerViewWillLayoutSubviews() override;
  void preferredContentSizeDidChangeForChildContentContainer(platform::ui::ViewController& child) override;
  void tapDimmingView() {}

 private:
  void dropDimmingView();
  platform::ui::ViewPtr dimmingView_;
  mutable platform::ui::Rect presentedFrame_;
};

class KQPresentationManager : public platform::ui::TransitioningDelegate {
 public:
  bool isLandscape = false;
  unsigned long direction = 0;
  double animationDuration = 0.25;
  platform::ui::Size controllerSize;

  platform::ui::PresentationControllerPtr presentationControllerForPresented(
      const platform::ui::ViewControllerPtr& presented, platform::ui::ViewController* presenting,
      platform::ui::ViewController* source) override;
  platform::ui::AnimatorPtr animationControllerForPresented(const platform::ui::ViewControllerPtr& presented,
                                                            platform::ui::ViewController* presenting,
                                                            platform::ui::ViewController* source) override;
  platform::ui::AnimatorPtr animationControllerForDismissed(
      const platform::ui::ViewControllerPtr& dismissed) override;
};

}  // namespace korvanet
