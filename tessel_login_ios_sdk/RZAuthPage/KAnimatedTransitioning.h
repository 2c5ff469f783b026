// The slide of the full-screen login page: in from one edge of the screen when it is presented, out to
// the same edge when it is dismissed, over 0.3 seconds. The carriers' adapters are the page's
// transitioning delegate and run one of these per transition (SlideTransitionDelegate does it for them).
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/presentation.h"

namespace tessel {

// The duration every slide reports and takes.
inline constexpr double kSlideDuration = 0.3;

class KAnimatedTransitioning {
 public:
  using ContextPtr = platform::ui::TransitionContextPtr;
  // Each: presenting (YES) slides the to-view from its off-screen frame to (0, 0, W, H); dismissing (NO)
  // slides the from-view to the off-screen frame. The transition is completed when the slide ends.
  void presentAndDismissFromUPToBottomTransitioning(const ContextPtr& context, bool isPresenting);  // (0, −H)
  void presentAndDismissFromBottomToUPTransitioning(const ContextPtr& context, bool isPresenting);  // (0, H)
  void presentAndDismissFromLeftToRightTransitioning(const ContextPtr& context, bool isPresenting);  // (−W, 0)
  void presentAndDismissFromRightToLeftTransitioning(const ContextPtr& context, bool isPresenting);  // (W, 0)

  // The slide of a page description's direction: 0 from the bottom, 1 from the right, 2 from the top,
  // 3 from the left. Any other direction slides from the bottom, so the transition always completes.
  void slide(unsigned direction, const ContextPtr& context, bool isPresenting);
  // The off-screen frame of `direction` on the main screen (other directions: the bottom's).
  static platform::ui::Rect offScreenFrame(unsigned direction);
};

// A transitioning delegate that is its own animator: it asks `direction` when each slide starts (so a
// later login call that changes it also changes the dismissal of a page already up) and tells
// `presenting` whether the transition now starting presents (YES) or dismisses (NO) the page.
class SlideTransitionDelegate : public platform::ui::TransitioningDelegate,
                                public platform::ui::AnimatedTransitioning,
                                public std::enable_shared_from_this<SlideTransitionDelegate> {
 public:
  SlideTransitionDelegate(std::function<unsigned()> direction, std::function<void(bool)> presenting = {})
      : direction_(std::move(direction)), presenting_(std::move(presenting)) {}

  platform::ui::AnimatorPtr animationControllerForPresented(const platform::ui::ViewControllerPtr& presented,
                                                            platform::ui::ViewController* presenting,
                                                            platform::ui::ViewController* source) override;
  platform::ui::AnimatorPtr animationControllerForDismissed(const platform::ui::ViewControllerPtr& dismissed) override;
  double transitionDuration(const platform::ui::TransitionContext* /*context*/) const override { return kSlideDuration; }
  void animateTransition(const platform::ui::TransitionContextPtr& context) override;

  bool isPresnted() const { return isPresnted_; }

 private:
  std::function<unsigned()> direction_;
  std::function<void(bool)> presenting_;
  bool isPresnted_ = false;
};

}  // namespace tessel
