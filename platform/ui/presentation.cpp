/*
 * Runs modal presentations and dismissals one at a time through a single engine. present and
 * dismiss find the two controllers involved, then start at once or queue a closure while busy_ is
 * set. startPresent and startDismiss build a context, an animator and a coordinator, send the
 * begin-appearance calls and hand over to the animator. Its completeTransition call runs
 * onComplete, which settles or undoes the change, sends the end-appearance calls and calls done to
 * start the next queued closure. A presenter's view taken off screen has its place kept in
 * savedPlaces until the dismissal.
 */
#include "platform/ui/presentation.h"

#include <algorithm>
#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/presentation_engine.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace dispatch = platform::dispatch;

// The presented controller owns this object through presentationController_, so it is held weakly
// here to avoid a cycle. The presenter is a raw pointer and must not be used after that controller
// is gone.
PresentationController::PresentationController(const ViewControllerPtr& presented, ViewController* presenting)
    : presented_(presented), presenting_(presenting) {}

ViewPtr PresentationController::presentedView() const {
  auto p = presented_.lock();
  return p ? p->viewPtr() : nullptr;
}

Rect PresentationController::frameOfPresentedViewInContainerView() const {
  return container_ ? container_->bounds() : Screen::main().bounds();
}

namespace {

// Used both for the reported duration and for the animations themselves, so blocks run by the
// coordinator keep step with the built-in transition.
constexpr double kBuiltInDuration = 0.3;

// The presentation controller of the platform's own styles.
class StylePresentationController : public PresentationController {
 public:
  StylePresentationController(const ViewControllerPtr& presented, ViewController* presenting, bool removes)
      : PresentationController(presented, presenting), removes_(removes) {}
  bool shouldRemovePresentersView() const override { return removes_; }

 private:
  bool removes_;
};

// Has three phases: before start, animations are collected; between start and end, they run at
// once; after end, everything is refused.
class Coordinator : public TransitionCoordinator {
 public:
  Coordinator(double duration, bool animated) : duration_(duration), animated_(animated) {}
  bool animateAlongsideTransition(Block animation, Block completion) override {
    if (ended_) return false;
    if (started_ && animation) {
      auto ctx = context_.lock();
      if (ctx) {
        // A late animation gets the full duration, not the rest: joining a 0.3 s transition after
        // 0.1 s, it ends 0.1 s after the transition does.
        ui::animate(animated_ ? duration_ : 0, 0, 0, [&] { animation(*ctx); });
      }
    } else if (animation) {
      animations_.push_back(std::move(animation));
    }
    if (completion) completions_.push_back(std::move(completion));
    return true;
  }
  double transitionDuration() const override { return duration_; }
  bool isAnimated() const override { return animated_; }

  void start(const TransitionContextPtr& ctx) {
    context_ = ctx;
    started_ = true;
    // The list is moved out after started_ is set, so a block that registers another animation
    // runs it at once and does not alter the vector being walked.
    auto list = std::move(animations_);
    if (list.empty()) return;
    ui::animate(animated_ ? duration_ : 0, 0, 0, [&] {
      for (auto& a : list) a(*ctx);
    });
  }
  void end(TransitionContext& ctx) {
    // Set before the completions run, so one that tries to register more gets false instead of
    // being silently kept.
    ended_ = true;
    auto list = std::move(completions_);
    for (auto& c : list) c(ctx);
  }

 private:
  double duration_;
  bool animated_;
  bool started_ = false, ended_ = false;
  // Weak because the context's onComplete holds this coordinator; a strong pointer would form a
  // cycle.
  std::weak_ptr<TransitionContext> context_;
  std::vector<Block> animations_, completions_;
};

class Context : public TransitionContext {
 public:
  ViewPtr container;
  ViewControllerPtr from, to;
  // The presenter's side is null when its view is not to be removed, so animators must test it.
  ViewPtr fromView, toView;
  bool animated = false, presenting = true;
  // In a dismissal this is the frame the presented view has at the start, reported as the initial
  // frame of the from controller.
  Rect finalFrame;  // of the presented controller's view
  std::function<void(bool)> onComplete;
  bool completed = false, cancelled = false;

  View& containerView() const override { return *container; }
  ViewPtr containerViewPtr() const override { return container; }
  ViewControllerPtr viewControllerForKey(TransitionKey k) const override { return k == TransitionKey::From ? from : to; }
  ViewPtr viewForKey(TransitionKey k) const override { return k == TransitionKey::From ? fromView : toView; }
  Rect initialFrameForViewController(const ViewController& vc) const override {
    if (!presenting && from.get() == &vc) return finalFrame;
    if (presenting && from.get() == &vc) return container->bounds();
    // Combinations without a known frame give an empty rectangle, such as the initial frame of a
    // controller being presented.
    return Rect();
  }
  Rect finalFrameForViewController(const ViewController& vc) const override {
    if (presenting && to.get() == &vc) return finalFrame;
    if (!presenting && to.get() == &vc) return container->bounds();
    return Rect();
  }
  bool isAnimated() const override { return animated; }
  bool isPresenting() const override { return presenting; }
  void completeTransition(bool ok) override {
    if (completed) return;
    completed = true;
    cancelled = !ok;
    // The caller's closure may hold the last other reference, so this keeps the context alive
    // until onComplete returns. Moving the function out also releases what it captured once it has
    // run.
    auto keep = shared_from_this();
    auto f = std::move(onComplete);
    if (f) f(ok);
  }
  bool transitionWasCancelled() const override { return cancelled; }
  bool isCompleted() const override { return completed; }
};

// The platform's own transitions: cover vertical (and the others as cover vertical) or cross dissolve,
// 0.3 s; without animation the views are placed at once.
class BuiltInAnimator : public AnimatedTransitioning {
 public:
  explicit BuiltInAnimator(ModalTransitionStyle style) : style_(style) {}
  double transitionDuration(const TransitionContext* ctx) const override {
    return ctx && !ctx->isAnimated() ? 0 : kBuiltInDuration;
  }
  void animateTransition(const TransitionContextPtr& ctx) override {
    View& c = ctx->containerView();
    double h = c.bounds().height();
    if (ctx->isPresenting()) {
      ViewPtr to = ctx->viewForKey(TransitionKey::To);
      auto toVC = ctx->viewControllerForKey(TransitionKey::To);
      Rect final = ctx->finalFrameForViewController(*toVC);
      // Added before the animated and immediate paths part, since both need the view in the
      // container.
      c.addSubview(to);
      if (!ctx->isAnimated()) {
        to->setFrame(final);
        ctx->completeTransition(true);
        return;
      }
      if (style_ == ModalTransitionStyle::CrossDissolve) {
        to->setFrame(final);
        to->setAlpha(0);
        animate(kBuiltInDuration, [to] { to->setAlpha(1); }, [ctx](bool) { ctx->completeTransition(true); });
      } else {
        // Starts one container height lower: with a height of 568, a final y of 0 begins at 568
        // and slides up.
        to->setFrame(final.offsetBy(0, h));
        animate(kBuiltInDuration, [to, final] { to->setFrame(final); }, [ctx](bool) { ctx->completeTransition(true); });
      }
    } else {
      ViewPtr from = ctx->viewForKey(TransitionKey::From);
      if (!ctx->isAnimated() || !from) {
        // The view needs no move here, because onComplete takes it off its superview.
        ctx->completeTransition(true);
        return;
      }
      if (style_ == ModalTransitionStyle::CrossDissolve) {
        animate(kBuiltInDuration, [from] { from->setAlpha(0); }, [ctx, from](bool) {
          // Restores the alpha that the fade left at 0, so the view is visible if it is shown
          // again.
          from->setAlpha(1);
          ctx->completeTransition(true);
        });
      } else {
        Rect f = from->frame();
        animate(kBuiltInDuration, [from, f, h] { from->setFrame(f.offsetBy(0, h)); },
                [ctx](bool) { ctx->completeTransition(true); });
      }
    }
  }

 private:
  ModalTransitionStyle style_;
};

bool styleRemovesPresenter(ModalPresentationStyle s) {
  switch (s) {
    case ModalPresentationStyle::FullScreen:
    case ModalPresentationStyle::CurrentContext:
    case ModalPresentationStyle::Automatic:
    case ModalPresentationStyle::PageSheet:
    case ModalPresentationStyle::FormSheet:
      return true;
    // The remaining styles, the custom one included, leave the presenter's view in place beneath.
    default:
      return false;
  }
}

// A presentation is recorded on the outermost container: a child of a navigation controller
// presents through that navigation controller.
ViewController* topAncestor(ViewController* v) {
  while (v->parentViewController()) v = v->parentViewController();
  return v;
}

// Where a presenter's view was before a full-screen presentation took it off the screen.
struct SavedPlace {
  std::weak_ptr<View> superview;
  std::size_t index = 0;
};

// Keys are plain addresses and do not keep controllers alive; entries leave through restoreSaved
// or reset. The map is never destroyed, so it stays usable during program exit.
std::map<const ViewController*, SavedPlace>& savedPlaces() {
  static auto* m = new std::map<const ViewController*, SavedPlace>();
  return *m;
}

// Takes a loaded view of `vc` off its superview and keeps where it was.
void saveAndRemove(ViewController& vc) {
  if (!vc.isViewLoaded()) return;
  ViewPtr view = vc.viewPtr();
  View* sup = view->superview();
  if (!sup) return;
  auto& subs = sup->subviews();
  auto it = std::find(subs.begin(), subs.end(), view);
  // For subviews A, view, B the saved index is 1, and inserting at 1 restores the order if the
  // siblings have not changed.
  savedPlaces()[&vc] = SavedPlace{sup->shared_from_this(), static_cast<std::size_t>(it - subs.begin())};
  view->removeFromSuperview();
}

// Puts the view of `vc` back where saveAndRemove found it, when that superview still exists.
void restoreSaved(ViewController& vc) {
  auto it = savedPlaces().find(&vc);
  if (it == savedPlaces().end()) return;
  if (auto sup = it->second.superview.lock()) sup->insertSubview(vc.viewPtr(), it->second.index);
  // The entry goes even when the old superview no longer exists, so a place is used at most once.
  savedPlaces().erase(it);
}

// Completions run later from the main queue and never inside the engine's own call; an empty one
// is skipped.
void post(Completion c) {
  if (c) dispatch::mainQueue().async(std::move(c));
}

}  // namespace

// --- engine ----------------------------------------------------------------------------------------

PresentationEngine& PresentationEngine::instance() {
  static auto* e = new PresentationEngine();
  return *e;
}

void PresentationEngine::reset() {
  busy_ = false;
  queue_.clear();
  // Closures of transitions still running compare their captured number with this one and return
  // without touching the new state.
  ++generation_;
  savedPlaces().clear();
}

void PresentationEngine::done() {
  busy_ = false;
  if (queue_.empty()) return;
  // Taken off the queue before it runs, because it may call done again or queue more. Each queued
  // closure must start a transition or reach done, or the rest of the queue waits.
  auto next = std::move(queue_.front());
  queue_.pop_front();
  next();
}

void PresentationEngine::present(ViewController& from, const ViewControllerPtr& vc, bool animated, Completion completion) {
  // Nothing is presented and the completion is not called.
  if (!vc) return;
  // Resolved before queueing, so the presenter stays the same even if the parents change during
  // the wait.
  ViewControllerPtr presenter = topAncestor(&from)->shared_from_this();
  if (busy_) {
    queue_.push_back([this, presenter, vc, animated, completion] { startPresent(presenter, vc, animated, completion); });
    return;
  }
  startPresent(presenter, vc, animated, std::move(completion));
}

void PresentationEngine::startPresent(const ViewControllerPtr& P, const ViewControllerPtr& V, bool animated,
                                      Completion completion) {
  // Checked here and not in present, because a queued request may find a different state when its
  // turn comes. A refusal drops the completion but calls done, so the queue moves on.
  if (P->presented_) {
    std::fprintf(stderr, "ui: %s is already presenting %s; the presentation is refused\n", P->typeName().c_str(),
                 P->presented_->typeName().c_str());
    done();
    return;
  }
  if (V->presenting_.lock() || V.get() == P.get() || V->parentViewController()) {
    std::fprintf(stderr, "ui: %s is already presented or in a container; the presentation is refused\n",
                 V->typeName().c_str());
    done();
    return;
  }
  busy_ = true;
  unsigned long gen = generation_;
  P->presented_ = V;
  V->presenting_ = P;
  V->beingPresented_ = true;

  // The container: a full-window view above everything in the presenter's window.
  Window* w = P->isViewLoaded() ? P->view_->window() : nullptr;
  // A presenter outside any window falls back to the key window; without one, the container has
  // the screen's size and no superview.
  if (!w) w = Application::shared().keyWindow();
  auto container = std::make_shared<View>(w ? w->bounds() : Screen::main().bounds());
  if (w) w->addSubview(container);

  auto delegate = V->transitioningDelegate();
  ModalPresentationStyle style = V->modalPresentationStyle();
  PresentationControllerPtr pc;
  if (style == ModalPresentationStyle::Custom && delegate)
    pc = delegate->presentationControllerForPresented(V, P.get(), P.get());
  if (!pc) pc = std::make_shared<StylePresentationController>(V, P.get(), styleRemovesPresenter(style));
  // Must precede the frame query below, since the default answer is the container's bounds.
  pc->container_ = container;
  V->presentationController_ = pc;
  bool removes = pc->shouldRemovePresentersView();

  ViewPtr toView = V->viewPtr();
  AnimatorPtr animator;
  if (animated && delegate) animator = delegate->animationControllerForPresented(V, P.get(), P.get());
  if (!animator) animator = std::make_shared<BuiltInAnimator>(V->modalTransitionStyle());

  auto ctx = std::make_shared<Context>();
  ctx->container = container;
  ctx->from = P;
  ctx->to = V;
  ctx->toView = toView;
  ctx->fromView = removes ? P->viewPtr() : nullptr;
  ctx->animated = animated;
  ctx->presenting = true;
  ctx->finalFrame = pc->frameOfPresentedViewInContainerView();
  auto coordinator = std::make_shared<Coordinator>(animator->transitionDuration(ctx.get()), animated);
  V->coordinator_ = coordinator;

  // onComplete is stored in the context, so a strong capture would make the context own itself.
  std::weak_ptr<Context> weakCtx = ctx;
  ctx->onComplete = [this, gen, P, V, pc, container, removes, animated, animator, coordinator, weakCtx,
                     completion](bool ok) {
    // After a reset not even done is called, as busy_ may already belong to a newer transition.
    if (gen != generation_) return;
    V->beingPresented_ = false;
    pc->presentationTransitionDidEnd(ok);
    if (ok) {
      pc->containerViewWillLayoutSubviews();
      container->layoutIfNeeded();
      pc->containerViewDidLayoutSubviews();
      // The presenter's view stays beneath until the transition has ended, so it remains visible
      // while the new view moves in.
      if (removes) saveAndRemove(*P);
      V->endAppearance(animated);
      if (removes) P->endAppearance(animated);
    } else {
      // The presentation was undone: everything goes back.
      V->beginAppearance(false, animated);
      V->endAppearance(animated);
      if (removes) {
        // The presenter had begun to disappear, so it gets a full appear pair. Its view was never
        // taken out and needs no restoring.
        P->beginAppearance(true, animated);
        P->endAppearance(animated);
      }
      if (V->isViewLoaded()) V->view_->removeFromSuperview();
      container->removeFromSuperview();
      P->presented_.reset();
      V->presenting_.reset();
      V->presentationController_.reset();
    }
    if (auto c = weakCtx.lock()) coordinator->end(*c);
    animator->animationEnded(ok);
    V->coordinator_.reset();
    if (ok) post(completion);
    // Comes last, because the next queued request reads the links settled above.
    done();
  };

  // All of this must precede animateTransition: an unanimated built-in transition completes inside
  // that call, and the end calls would otherwise come before the begin calls.
  if (removes) P->beginAppearance(false, animated);
  V->beginAppearance(true, animated);
  pc->presentationTransitionWillBegin();
  coordinator->start(ctx);
  animator->animateTransition(ctx);
}

void PresentationEngine::dismiss(ViewController& from, bool animated, Completion completion) {
  // The controller to dismiss: the one `from` presents, else `from` (or its container) itself.
  ViewController* x = &from;
  ViewControllerPtr P, V;
  for (ViewController* v = x; v; v = v->parentViewController()) {
    // The presented side is tested first. If A presents B and B presents C, dismissing from B
    // removes C; dismissing from C does the same.
    if (v->presented_) {
      P = v->shared_from_this();
      V = v->presented_;
      break;
    }
    if (auto p = v->presenting_.lock()) {
      P = p;
      V = v->shared_from_this();
      break;
    }
  }
  if (!V) {
    if (busy_) {
      // It may be presented by the transition now running: look again when it ended.
      ViewControllerPtr keep = from.shared_from_this();
      queue_.push_back([this, keep, animated, completion] {
        ViewController* v = keep.get();
        bool any = false;
        for (; v; v = v->parentViewController())
          if (v->presented_ || v->presenting_.lock()) any = true;
        // The wait brought nothing to dismiss, but the completion is still answered and the queue
        // goes on.
        if (!any) {
          post(completion);
          done();
          return;
        }
        busy_ = false;
        dismiss(*keep, animated, completion);
      });
      return;
    }
    post(std::move(completion));
    return;
  }
  if (busy_) {
    // When the same controller is dismissed twice, the second request finds the link cut and only
    // answers its completion.
    queue_.push_back([this, P, V, animated, completion] {
      if (P->presented_ != V) {  // gone meanwhile
        post(completion);
        done();
        return;
      }
      startDismiss(P, V, animated, completion);
    });
    return;
  }
  startDismiss(P, V, animated, std::move(completion));
}

void PresentationEngine::dismissAbove(ViewController& vc) {
  ViewControllerPtr above = vc.presented_;
  if (!above) return;
  // Works from the top down: with A above vc and B above A, B goes first. No animator runs here,
  // and each presenter's view is put back as its cover leaves.
  dismissAbove(*above);
  auto pc = above->presentationController_;
  bool removes = pc && pc->shouldRemovePresentersView();
  above->beginAppearance(false, false);
  if (above->isViewLoaded()) above->view_->removeFromSuperview();
  if (pc && pc->container_) pc->container_->removeFromSuperview();
  if (removes) restoreSaved(vc);
  above->endAppearance(false);
  vc.presented_.reset();
  above->presenting_.reset();
  above->presentationController_.reset();
}

void PresentationEngine::startDismiss(const ViewControllerPtr& P, const ViewControllerPtr& V, bool animated,
                                      Completion completion) {
  busy_ = true;
  unsigned long gen = generation_;
  // Controllers stacked on V go first, which also puts V's own view back before it is animated
  // away.
  dismissAbove(*V);
  V->beingDismissed_ = true;
  auto pc = V->presentationController_;
  if (!pc) pc = std::make_shared<StylePresentationController>(V, P.get(), false);
  ViewPtr container = pc->container_;
  if (!container) container = std::make_shared<View>(Screen::main().bounds());
  bool removes = pc->shouldRemovePresentersView();

  // Restored before the animation, so the presenter is already visible beneath the leaving view.
  if (removes) restoreSaved(*P);

  auto delegate = V->transitioningDelegate();
  AnimatorPtr animator;
  if (animated && delegate) animator = delegate->animationControllerForDismissed(V);
  if (!animator) animator = std::make_shared<BuiltInAnimator>(V->modalTransitionStyle());

  auto ctx = std::make_shared<Context>();
  ctx->container = container;
  ctx->from = V;
  ctx->to = P;
  ctx->fromView = V->viewPtr();
  ctx->toView = removes ? P->viewPtr() : nullptr;
  ctx->animated = animated;
  ctx->presenting = false;
  ctx->finalFrame = V->view_->frame();
  auto coordinator = std::make_shared<Coordinator>(animator->transitionDuration(ctx.get()), animated);
  V->coordinator_ = coordinator;

  std::weak_ptr<Context> weakCtx = ctx;
  ctx->onComplete = [this, gen, P, V, pc, container, removes, animated, animator, coordinator, weakCtx,
                     completion](bool ok) {
    if (gen != generation_) return;
    V->beingDismissed_ = false;
    pc->dismissalTransitionDidEnd(ok);
    if (ok) {
      if (V->isViewLoaded()) V->view_->removeFromSuperview();
      container->removeFromSuperview();
      // Cut only if the presenter still points at V, so a link to another controller survives.
      if (P->presented_ == V) P->presented_.reset();
      V->presenting_.reset();
      V->presentationController_.reset();
      V->endAppearance(animated);
      if (removes) P->endAppearance(animated);
    } else {
      V->beginAppearance(true, animated);
      V->endAppearance(animated);
      if (removes) {
        P->beginAppearance(false, animated);
        P->endAppearance(animated);
        // A cancelled dismissal leaves V on screen, so the presenter's view, put back at the
        // start, is taken off and its place saved again.
        saveAndRemove(*P);
      }
    }
    if (auto c = weakCtx.lock()) coordinator->end(*c);
    animator->animationEnded(ok);
    V->coordinator_.reset();
    post(completion);  // also after a cancelled dismissal: the call is answered once
    done();
  };

  // As when presenting, the begin calls come before the animator, which may complete at once.
  V->beginAppearance(false, animated);
  if (removes) P->beginAppearance(true, animated);
  pc->dismissalTransitionWillBegin();
  coordinator->start(ctx);
  animator->animateTransition(ctx);
}

}  // namespace platform::ui
