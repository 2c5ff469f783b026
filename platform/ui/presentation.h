// Custom transitions: transitioning delegates hand out animators and presentation controllers; an
// animator drives a transition through its context and ends it with completeTransition. The engine
// measures time on the run loop's clock. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/view_controller.h"

namespace platform::ui {

enum class TransitionKey { From, To };

// The context of one presentation or dismissal.
class TransitionContext : public std::enable_shared_from_this<TransitionContext> {
 public:
  virtual ~TransitionContext() = default;
  // The view in which the transition happens (a full-window view, above the presenter's view).
  virtual View& containerView() const = 0;
  virtual ViewPtr containerViewPtr() const = 0;
  virtual ViewControllerPtr viewControllerForKey(TransitionKey key) const = 0;
  // The from/to controller's view (the to-view when presenting, the from-view when dismissing; for the
  // presenter's side only when the presentation style removes its view).
  virtual ViewPtr viewForKey(TransitionKey key) const = 0;
  virtual Rect initialFrameForViewController(const ViewController& vc) const = 0;
  virtual Rect finalFrameForViewController(const ViewController& vc) const = 0;
  virtual bool isAnimated() const = 0;
  virtual bool isPresenting() const = 0;
  // Ends the transition (once; later calls are ignored). NO after a presentation undoes it.
  virtual void completeTransition(bool didComplete) = 0;
  virtual bool transitionWasCancelled() const = 0;
  virtual bool isCompleted() const = 0;
};
using TransitionContextPtr = std::shared_ptr<TransitionContext>;

// The animator of one transition.
class AnimatedTransitioning {
 public:
  virtual ~AnimatedTransitioning() = default;
  virtual double transitionDuration(const TransitionContext* context) const = 0;
  // Must end with context->completeTransition(...), at once or later (from an animation's completion).
  virtual void animateTransition(const TransitionContextPtr& context) = 0;
  virtual void animationEnded(bool /*transitionCompleted*/) {}
};
using AnimatorPtr = std::shared_ptr<AnimatedTransitioning>;

// Runs animations alongside a transition, with the transition's duration, and completions after it.
class TransitionCoordinator {
 public:
  using Block = std::function<void(TransitionContext&)>;
  virtual ~TransitionCoordinator() = default;
  // `animation` runs inside an animation block when the transition starts (at once when it already has);
  // `completion` after the transition completed. Returns false when the transition already ended.
  virtual bool animateAlongsideTransition(Block animation, Block completion) = 0;
  virtual double transitionDuration() const = 0;
  virtual bool isAnimated() const = 0;
};

// The presentation controller of a custom-style presentation.
class PresentationController : public std::enable_shared_from_this<PresentationController> {
 public:
  PresentationController(const ViewControllerPtr& presented, ViewController* presenting);
  virtual ~PresentationController() = default;

  ViewControllerPtr presentedViewController() const { return presented_.lock(); }
  ViewController* presentingViewController() const { return presenting_; }
  // The container view of the transition (null before it started).
  View* containerView() const { return container_.get(); }
  ViewPtr containerViewPtr() const { return container_; }
  ViewPtr presentedView() const;

  // The frame of the presented view in the container; the default is the container's bounds.
  virtual Rect frameOfPresentedViewInContainerView() const;
  // True: the presenter's view leaves the window after the presentation (full-screen behaviour).
  virtual bool shouldRemovePresentersView() const { return false; }
  virtual void presentationTransitionWillBegin() {}
  virtual void presentationTransitionDidEnd(bool /*completed*/) {}
  virtual void dismissalTransitionWillBegin() {}
  virtual void dismissalTransitionDidEnd(bool /*completed*/) {}
  // Called when the container lays out (after the presented view was added, and on setNeedsLayout).
  virtual void containerViewWillLayoutSubviews() {}
  virtual void containerViewDidLayoutSubviews() {}
  virtual void preferredContentSizeDidChangeForChildContentContainer(ViewController& /*child*/) {}
  virtual Size sizeForChildContentContainer(ViewController& /*child*/, Size parentSize) const { return parentSize; }

 private:
  friend class PresentationEngine;
  std::weak_ptr<ViewController> presented_;
  ViewController* presenting_;
  ViewPtr container_;
};
using PresentationControllerPtr = std::shared_ptr<PresentationController>;

// The transitioning delegate: every method is optional (the default answers nothing, and the built-in
// transition is used).
class TransitioningDelegate {
 public:
  virtual ~TransitioningDelegate() = default;
  virtual AnimatorPtr animationControllerForPresented(const ViewControllerPtr& /*presented*/,
                                                      ViewController* /*presenting*/, ViewController* /*source*/) {
    return nullptr;
  }
  virtual AnimatorPtr animationControllerForDismissed(const ViewControllerPtr& /*dismissed*/) { return nullptr; }
  // Asked only for the custom presentation style.
  virtual PresentationControllerPtr presentationControllerForPresented(const ViewControllerPtr& /*presented*/,
                                                                       ViewController* /*presenting*/,
                                                                       ViewController* /*source*/) {
    return nullptr;
  }
};

// An animator made of two functions, for tests and small pages.
class BlockAnimator : public AnimatedTransitioning {
 public:
  BlockAnimator(double duration, std::function<void(const TransitionContextPtr&)> animate)
      : duration_(duration), animate_(std::move(animate)) {}
  double transitionDuration(const TransitionContext*) const override { return duration_; }
  void animateTransition(const TransitionContextPtr& context) override { animate_(context); }

 private:
  double duration_;
  std::function<void(const TransitionContextPtr&)> animate_;
};

}  // namespace platform::ui
