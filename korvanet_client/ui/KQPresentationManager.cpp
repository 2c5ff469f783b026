#include "korvanet_client/ui/KQPresentationManager.h"

#include "korvanet_client/ui/KQCanvasViewController.h"
#include "platform/ui/animation.h"
#include "platform/ui/navigation_controller.h"

namespace korvanet {

namespace ui = platform::ui;

// --- animator --------------------------------------------------------------------------------------

std::shared_ptr<KQPresentationAnimator> KQPresentationAnimator::animatorWithDirection(unsigned long direction,
                                                                                      bool present) {
  auto a = std::make_shared<KQPresentationAnimator>();
  a->direction = direction;
  a->present = present;
  return a;
}

namespace {

// The page's controllers place their content for the size the presented view takes.
void layOutForFrame(const ui::ViewControllerPtr& moving, const ui::Rect& frame) {
  // Without this the frame change would be animated if the caller is inside an animation.
  ui::performWithoutAnimation([&] { moving->view().setFrame(frame); });
  // Controllers that are not navigation controllers get the frame only; the page inside is reached
  // through the top of the stack.
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(moving);
  if (!nav) return;
  nav->layoutContent();
  if (auto page = std::dynamic_pointer_cast<KQCanvasViewController>(nav->topViewController()))
    page->layoutContentView();
}

}  // namespace

void KQPresentationAnimator::animateTransition(const ui::TransitionContextPtr& context) {
  ui::View& container = context->containerView();
  const ui::ViewControllerPtr from = context->viewControllerForKey(ui::TransitionKey::From);
  const ui::ViewControllerPtr to = context->viewControllerForKey(ui::TransitionKey::To);
  const ui::ViewControllerPtr moving = present ? to : from;
  // The transition is reported complete even with nothing to move, because the platform waits for
  // that call before it ends the transition.
  if (!moving) {
    context->completeTransition(true);
    return;
  }
  ui::ViewPtr view = moving->viewPtr();

  if (present) {
    // The loaded test avoids creating the presenter's view just to picture it. Index 0 puts the
    // snapshot beneath everything already in the container, a dimming view included.
    if (from && from->isViewLoaded()) {
      ui::ViewPtr snapshot = from->view().snapshotView(false);
      snapshot->setTag(kKQSnapshotTag);
      container.insertSubview(snapshot, 0);
    }
    container.addSubview(view);
  }

  // A controller being dismissed keeps the frame it has (the context gives no final frame for it).
  const ui::Rect final = present ? context->finalFrameForViewController(*moving) : view->frame();
  const ui::Size c = container.bounds().size;
  // Starting from the final origin makes start and end equal for directions above 3, so the page
  // does not move.
  ui::Point off = final.origin;
  switch (direction) {
    case 0:
      // The page is shifted to the container's edge, not by its own size. In a 390 by 844
      // container a 390 by 300 page resting at y 544 starts at y 844 for direction 0.
      off = ui::Point{final.x(), c.height};
      break;
    case 1:
      off = ui::Point{c.width, final.y()};
      break;
    case 2:
      // Upward and leftward the offset is the container's full side, so a page resting at y 0
      // clears the edge even when it fills the container.
      off = ui::Point{final.x(), -c.height};
      break;
    case 3:
      off = ui::Point{-c.width, final.y()};
      break;
    default:
      break;
  }
  const ui::Rect offScreen(off, final.size);
  const ui::Rect start = present ? offScreen : final;
  const ui::Rect end = present ? final : offScreen;

  // Content is laid out at the final size before the page is put at its start. The two frames
  // share one size, so the slide changes only the origin.
  if (present) layOutForFrame(moving, final);
  ui::performWithoutAnimation([&] { view->setFrame(start); });
  // The blocks capture copies, not the animator, so they work even if it is gone when the
  // animation ends.
  const bool presenting = present;
  std::weak_ptr<ui::View> weakContainer = context->containerViewPtr();
  ui::ViewControllerPtr destination = to;
  ui::animate(
      animationDuration, 0, ui::kAnimationNone, [view, end] { view->setFrame(end); },
      [context, presenting, view, weakContainer, destination](bool finished) {
        // Cleanup belongs to dismissal only; after presenting, the snapshot has to stay behind the
        // page. It comes before completeTransition, while the container is still in use.
        if (!presenting) {
          if (destination && destination->isViewLoaded()) destination->view().setHidden(false);
          if (auto c = weakContainer.lock()) {
            if (ui::ViewPtr snapshot = c->viewWithTagPtr(kKQSnapshotTag)) snapshot->removeFromSuperview();
          }
          view->removeFromSuperview();
        }
        context->completeTransition(finished);
      });
}

// --- presentation controller -----------------------------------------------------------------------

KQPresentationController::KQPresentationController(const ui::ViewControllerPtr& presented,
                                                   ui::ViewController* presenting, unsigned long direction,
                                                   bool isLandscape)
    : PresentationController(presented, presenting), isLandscape(isLandscape), direction(direction) {}

const ui::ViewPtr& KQPresentationController::dimmingView() {
  if (!dimmingView_) {
    dimmingView_ = ui::make<ui::View>();
    dimmingView_->setBackgroundColor(ui::Color::white(0, 0.3));
    dimmingView_->setAlpha(0);
    // The controller owns the view and the view owns the recogniser, so a strong capture here
    // would form a cycle and neither would be freed.
    std::weak_ptr<ui::PresentationController> weak = weak_from_this();
    dimmingView_->addGestureRecognizer(
        std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer&) {
          if (auto self = std::static_pointer_cast<KQPresentationController>(weak.lock()))
            self->tapDimmingView();
        }));
  }
  return dimmingView_;
}

// With direction 0, a 390 by 844 container and a 390 by 300 size give origin (0, 544); with
// direction 1, an 844 wide container and a 400 wide page give x 444. The result is also stored for
// presentedFrame(), which is why that field is mutable.
ui::Rect KQPresentationController::frameOfPresentedViewInContainerView() const {
  const ui::Size c = containerView() ? containerView()->bounds().size : ui::Size{};
  const ui::Size s = controllerSize;
  ui::Point origin{0, 0};
  if (direction == 0)
    origin = ui::Point{0, c.height - s.height};
  else if (direction == 1)
    origin = ui::Point{c.width - s.width, 0};
  presentedFrame_ = ui::Rect(origin, s);
  return presentedFrame_;
}

void KQPresentationController::presentationTransitionWillBegin() {
  ui::View* container = containerView();
  if (!container) return;
  const ui::ViewPtr& dim = dimmingView();
  const ui::Rect b = container->bounds();
  dim->setFrame(isLandscape ? ui::Rect(0, 0, b.height(), b.width()) : b);
  container->insertSubview(dim, 0);
  // The platform gives the presented controller its transition's coordinator before the transition begins.
  auto presented = presentedViewController();
  auto coordinator = presented ? presented->transitionCoordinator() : nullptr;
  ui::ViewPtr keep = dim;
  if (coordinator)
    coordinator->animateAlongsideTransition([keep](ui::TransitionContext&) { keep->setAlpha(0); },
                                            [keep](ui::TransitionContext&) { keep->setAlpha(1); });
}

void KQPresentationController::dismissalTransitionWillBegin() {
  if (!dimmingView_) return;
  ui::ViewPtr keep = dimmingView_;
  auto presented = presentedViewController();
  auto coordinator = presented ? presented->transitionCoordinator() : nullptr;
  if (coordinator)
    coordinator->animateAlongsideTransition([keep](ui::TransitionContext&) { keep->setAlpha(0); }, {});
}

void KQPresentationController::presentationTransitionDidEnd(bool completed) {
  // A presentation that did not complete leaves no page to dim behind.
  if (!completed) dropDimmingView();
}

void KQPresentationController::dismissalTransitionDidEnd(bool completed) {
  // A dismissal that did not complete leaves the page up, so its dimming view stays.
  if (completed) dropDimmingView();
}

void KQPresentationController::dropDimmingView() {
  if (!dimmingView_) return;
  dimmingView_->removeFromSuperview();
  // Resetting the pointer makes the next dimmingView() call build a new view.
  dimmingView_.reset();
}

// The platform lays the container out when a presentation has ended, also one without the slide (whose
// animator placed the view but not the page's content).
void KQPresentationController::containerViewWillLayoutSubviews() {
  if (ui::ViewControllerPtr presented = presentedViewController())
    layOutForFrame(presented, frameOfPresentedViewInContainerView());
}

void KQPresentationController::preferredContentSizeDidChangeForChildContentContainer(
    ui::ViewController& child) {
  // Reacts to the presented controller only, compared by address. The layout request leads back to
  // containerViewWillLayoutSubviews(), which sets the frame from controllerSize.
  if (presentedViewController().get() == &child && containerView()) containerView()->setNeedsLayout();
}

// --- manager ---------------------------------------------------------------------------------------

ui::PresentationControllerPtr KQPresentationManager::presentationControllerForPresented(
    const ui::ViewControllerPtr& presented, ui::ViewController* presenting, ui::ViewController*) {
  auto pc = std::make_shared<KQPresentationController>(presented, presenting, direction, isLandscape);
  // The constructor does not take the size, and without this line the page would be placed with
  // the default one.
  pc->controllerSize = controllerSize;
  return pc;
}

ui::AnimatorPtr KQPresentationManager::animationControllerForPresented(const ui::ViewControllerPtr&,
                                                                       ui::ViewController*,
                                                                       ui::ViewController*) {
  auto a = KQPresentationAnimator::animatorWithDirection(direction, true);
  a->animationDuration = animationDuration;
  return a;
}

ui::AnimatorPtr KQPresentationManager::animationControllerForDismissed(const ui::ViewControllerPtr&) {
  // Direction and duration are read at dismissal, so a change made while the page is up affects
  // how it leaves.
  auto a = KQPresentationAnimator::animatorWithDirection(direction, false);
  a->animationDuration = animationDuration;
  return a;
}

}  // namespace korvanet
