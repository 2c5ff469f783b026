// Slides of the full-screen login page on the run loop's clock.
#include "tessel_login_ios_sdk/RZAuthPage/KAnimatedTransitioning.h"

#include "platform/ui/animation.h"
#include "platform/ui/screen.h"

namespace tessel {

namespace ui = platform::ui;

namespace {

// Moves one view between the given off-screen frame and the full screen: the incoming view when
// presenting, the outgoing one when dismissing. Each path with a context must end in
// completeTransition, or the transition would stay open.
void slideFrom(const ui::Rect& offScreen, const ui::TransitionContextPtr& context, bool isPresenting) {
  if (!context) return;
  const ui::Rect screen = ui::Screen::main().bounds();
  const ui::Rect onScreen(0, 0, screen.width(), screen.height());
  ui::ViewPtr view = context->viewForKey(isPresenting ? ui::TransitionKey::To : ui::TransitionKey::From);
  if (!view) {
    // Nothing to move (a style that keeps the view elsewhere): the transition still ends.
    context->completeTransition(true);
    return;
  }
  context->containerView().addSubview(view);
  // Only a presentation sets a starting frame; a dismissal starts from wherever the view currently
  // is.
  if (isPresenting) view->setFrame(offScreen);
  const ui::Rect target = isPresenting ? onScreen : offScreen;
  // The completion ignores the finished flag and reports the transition as completed. It captures
  // the context, which keeps it alive until the slide ends.
  ui::animate(
      kSlideDuration, [view, target] { view->setFrame(target); },
      [context](bool) { context->completeTransition(true); });
}

}  // namespace

// Gives the screen-sized frame just outside one edge. On a 390 by 844 screen, 1 gives x = 390
// (right), 2 gives y = -844 (top), 3 gives x = -390 (left), and 0 or any other value gives y = 844
// (bottom).
ui::Rect KAnimatedTransitioning::offScreenFrame(unsigned direction) {
  const ui::Rect s = ui::Screen::main().bounds();
  const double w = s.width(), h = s.height();
  switch (direction) {
    case 1: return ui::Rect(w, 0, w, h);
    case 2: return ui::Rect(0, -h, w, h);
    case 3: return ui::Rect(-w, 0, w, h);
    default: return ui::Rect(0, h, w, h);
  }
}

// The names of these four describe the presentation; a dismissal runs the same path backwards,
// here leaving through the top.
void KAnimatedTransitioning::presentAndDismissFromUPToBottomTransitioning(const ContextPtr& c, bool p) {
  slideFrom(offScreenFrame(2), c, p);
}
void KAnimatedTransitioning::presentAndDismissFromBottomToUPTransitioning(const ContextPtr& c, bool p) {
  slideFrom(offScreenFrame(0), c, p);
}
void KAnimatedTransitioning::presentAndDismissFromLeftToRightTransitioning(const ContextPtr& c, bool p) {
  slideFrom(offScreenFrame(3), c, p);
}
void KAnimatedTransitioning::presentAndDismissFromRightToLeftTransitioning(const ContextPtr& c, bool p) {
  slideFrom(offScreenFrame(1), c, p);
}

// The cases must match offScreenFrame; values above 3 slide from the bottom, as 0 does.
void KAnimatedTransitioning::slide(unsigned direction, const ContextPtr& context, bool isPresenting) {
  switch (direction) {
    case 1: presentAndDismissFromRightToLeftTransitioning(context, isPresenting); break;
    case 2: presentAndDismissFromUPToBottomTransitioning(context, isPresenting); break;
    case 3: presentAndDismissFromLeftToRightTransitioning(context, isPresenting); break;
    default: presentAndDismissFromBottomToUPTransitioning(context, isPresenting); break;
  }
}

ui::AnimatorPtr SlideTransitionDelegate::animationControllerForPresented(const ui::ViewControllerPtr&,
                                                                         ui::ViewController*, ui::ViewController*) {
  // Recorded here because animateTransition is handed only the context and reads the flag to know
  // which way to slide.
  isPresnted_ = true;
  if (presenting_) presenting_(true);
  return shared_from_this();
}

ui::AnimatorPtr SlideTransitionDelegate::animationControllerForDismissed(const ui::ViewControllerPtr&) {
  isPresnted_ = false;
  if (presenting_) presenting_(false);
  return shared_from_this();
}

void SlideTransitionDelegate::animateTransition(const ui::TransitionContextPtr& context) {
  KAnimatedTransitioning animator;  // a new one per transition; it holds no state
  // The direction is asked for at each transition, so a page can leave by another edge than it
  // entered. Without a provider it is 0, the bottom.
  animator.slide(direction_ ? direction_() : 0, context, isPresnted_);
}

}  // namespace tessel
