// Presentation with custom animators and styles, block animations and run-loop timers, on the virtual clock.
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/presentation.h"
#include "platform/ui/screen.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"

namespace ui = platform::ui;

namespace {

// Keeps the lifecycle callbacks as strings in call order. Tests compare the whole vector, so a
// repeated or misplaced callback fails just as a missing one does.
struct Page : ui::ViewController {
  std::vector<std::string> log;
  void viewDidLoad() override { log.push_back("load"); }
  void viewWillAppear(bool) override { log.push_back("willAppear"); }
  void viewDidAppear(bool) override { log.push_back("didAppear"); }
  void viewWillDisappear(bool) override { log.push_back("willDisappear"); }
  void viewDidDisappear(bool) override { log.push_back("didDisappear"); }
};

// Slides the page in from the top and out to the top, as the login pages do.
struct Slide : ui::TransitioningDelegate {
  // Both counters go up when an animator is asked for, not when its animation runs, so a test can
  // read them before the clock has moved.
  int presents = 0, dismisses = 0;
  // Builds the animator for both directions. The block only starts the animation and returns; the
  // transition ends later, when the animation's completion calls completeTransition. A path that
  // left that call out would keep the transition open and its completion block waiting.
  ui::AnimatorPtr animator(bool presenting) {
    return std::make_shared<ui::BlockAnimator>(0.3, [presenting](const ui::TransitionContextPtr& ctx) {
      ui::Rect screen = ui::Screen::main().bounds();
      // The screen's own size, moved up by one full height: on a 375 by 667 screen this is (0,
      // -667, 375, 667), just out of sight.
      ui::Rect off(0, -screen.height(), screen.width(), screen.height());
      if (presenting) {
        auto to = ctx->viewForKey(ui::TransitionKey::To);
        ctx->containerView().addSubview(to);
        // Set outside the animate block, so it applies at once and becomes the start of the slide.
        // Inside the block it would be an animated target instead.
        to->setFrame(off);
        // The lambdas capture copies because they run after this block has returned. References to
        // its locals would dangle by the time the clock reaches 0.3 s.
        ui::animate(0.3, [to, screen] { to->setFrame(screen); }, [ctx](bool) { ctx->completeTransition(true); });
      } else {
        auto from = ctx->viewForKey(ui::TransitionKey::From);
        ctx->containerView().addSubview(from);
        ui::animate(0.3, [from, off] { from->setFrame(off); }, [ctx](bool) { ctx->completeTransition(true); });
      }
    });
  }
  ui::AnimatorPtr animationControllerForPresented(const ui::ViewControllerPtr&, ui::ViewController*,
                                                  ui::ViewController*) override {
    ++presents;
    return animator(true);
  }
  ui::AnimatorPtr animationControllerForDismissed(const ui::ViewControllerPtr&) override {
    ++dismisses;
    return animator(false);
  }
};

// Gives the tests a fresh virtual environment with a Page already showing in a window. The reset
// comes before the window is built, so that the window belongs to the new environment.
class UiPresentation : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::resetEnvironment();
    host = std::make_shared<Page>();
    window = ui::testing::showInWindow(host);
  }
  void TearDown() override {
    // Five virtual seconds outlast the 0.3 s transitions used here, so unfinished work runs out
    // while host and window still exist. The screen is reset only afterwards.
    ui::testing::advance(5);
    ui::resetScreen();
  }
  std::shared_ptr<Page> host;
  std::shared_ptr<ui::Window> window;
};

}  // namespace

TEST_F(UiPresentation, CustomAnimatorRunsOnTheClockAndCompletesOnce) {
  auto slide = std::make_shared<Slide>();
  auto page = std::make_shared<Page>();
  page->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
  page->setTransitioningDelegate(slide);
  int presented = 0;
  // With no clock movement after this call, the animator has already been requested, its block has
  // placed the view off-screen and both controllers are linked. Only the slide and the completion
  // are still to come.
  host->presentViewController(page, true, [&] { ++presented; });

  EXPECT_EQ(slide->presents, 1);
  EXPECT_EQ(page->view().frame(), ui::Rect(0, -667, 375, 667));  // starts off-screen
  EXPECT_EQ(host->presentedViewController(), page);
  EXPECT_EQ(page->presentingViewController(), host.get());
  ui::testing::advance(0.15);
  EXPECT_EQ(presented, 0);
  // Halfway through 0.3 s the view has covered half of 667 points: -667 + 333.5 = -333.5.
  // presentationFrame gives this in-between position, while frame holds the value that has been
  // applied.
  EXPECT_NEAR(page->view().presentationFrame().y(), -333.5, 1);
  // Brings the total to 0.31 s, just past the end of the slide. The small excess avoids depending
  // on an exact hit at 0.3.
  ui::testing::advance(0.16);
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(page->view().frame(), ui::Rect(0, 0, 375, 667));
  // Custom style: the presenter's view stays in the window and gets no disappearance.
  EXPECT_NE(host->view().window(), nullptr);
  EXPECT_EQ(page->log, (std::vector<std::string>{"load", "willAppear", "didAppear"}));
  EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "willDisappear"), 0);
  EXPECT_EQ(ui::testing::topViewController(), page.get());

  int dismissed = 0;
  page->dismissViewController(true, [&] { ++dismissed; });
  // Stops 0.01 s short of the end to show that the completion does not come early; the next step
  // of 0.02 s crosses it.
  ui::testing::advance(0.29);
  EXPECT_EQ(dismissed, 0);
  ui::testing::advance(0.02);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(page->view().frame(), ui::Rect(0, -667, 375, 667));
  EXPECT_EQ(page->view().superview(), nullptr);
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_EQ(page->presentingViewController(), nullptr);
  // Another idle second would expose a completion that fires twice, which the counts straight
  // after the transitions could miss.
  ui::testing::advance(1);
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(page->log.back(), "didDisappear");
}

TEST_F(UiPresentation, FullScreenTakesThePresenterOffAndBringsItBack) {
  auto page = std::make_shared<Page>();
  int done = 0;
  // Drops what host logged while SetUp showed it, so that the comparison below covers the
  // presentation alone.
  host->log.clear();
  host->presentViewController(page, false, [&] { ++done; });
  ui::testing::settle();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(host->view().superview(), nullptr);
  EXPECT_EQ(host->log, (std::vector<std::string>{"willDisappear", "didDisappear"}));

  // A second presentation from the same controller is refused while it presents.
  auto other = std::make_shared<Page>();
  int refused = 0;
  host->presentViewController(other, false, [&] { ++refused; });
  ui::testing::advance(1);
  // The refused request drops its completion altogether: a second passes and the counter is still
  // zero. Callers cannot rely on that block to learn of the refusal.
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(host->presentedViewController(), page);

  // Called on the presented page, which has presented nothing itself, so the page is the one that
  // leaves.
  page->dismissViewController(true);
  // Checked before the clock moves: the presenter's view must be in the window from the start of
  // the slide, or the leaving page would uncover an empty window.
  EXPECT_EQ(host->view().superview(), window.get());  // back beneath the leaving page
  ui::testing::advance(0.31);
  EXPECT_EQ(host->log.back(), "didAppear");
  // One subview means that host's view alone remains and nothing of the transition was left behind
  // in the window.
  EXPECT_EQ(window->subviews().size(), 1u);

  // Dismissing with nothing presented still answers once.
  int answered = 0;
  host->dismissViewController(false, [&] { ++answered; });
  ui::testing::settle();
  EXPECT_EQ(answered, 1);
}

TEST_F(UiPresentation, RequestsDuringATransitionWaitForIt) {
  auto page = std::make_shared<Page>();
  std::vector<std::string> order;
  host->presentViewController(page, true, [&] { order.push_back("presented"); });
  // Issued while the presentation is still running. It is queued rather than dropped or merged, so
  // the two 0.3 s transitions run one after the other: "presented" by 0.31 s, "dismissed" by 0.62
  // s.
  host->dismissViewController(true, [&] { order.push_back("dismissed"); });
  ui::testing::advance(0.31);
  EXPECT_EQ(order, std::vector<std::string>{"presented"});
  ui::testing::advance(0.31);
  EXPECT_EQ(order, (std::vector<std::string>{"presented", "dismissed"}));
  EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(UiPresentation, PresentationControllerPlacesTheViewAndSeesTheCoordinator) {
  struct Sheet : ui::PresentationController {
    using PresentationController::PresentationController;
    std::vector<std::string> calls;
    // 367 + 300 = 667, so the sheet's lower edge sits on the bottom of the screen.
    ui::Rect frameOfPresentedViewInContainerView() const override { return ui::Rect(0, 367, 375, 300); }
    void presentationTransitionWillBegin() override {
      calls.push_back("willBegin");
      auto coordinator = presentedViewController()->transitionCoordinator();
      // A failed ASSERT returns from this method only and the test goes on, but the call list
      // compared at the end would then lack "along-done".
      ASSERT_NE(coordinator, nullptr);
      // The null first argument means there is nothing to animate alongside; only the completion
      // is wanted. It captures this, which stays valid because the delegate's sheet member owns
      // the object.
      coordinator->animateAlongsideTransition(nullptr, [this](ui::TransitionContext&) { calls.push_back("along-done"); });
    }
    void presentationTransitionDidEnd(bool completed) override { calls.push_back(completed ? "didEnd" : "undone"); }
    void containerViewWillLayoutSubviews() override { presentedView()->setFrame(frameOfPresentedViewInContainerView()); }
  };
  struct Delegate : ui::TransitioningDelegate {
    std::shared_ptr<Sheet> sheet;
    ui::PresentationControllerPtr presentationControllerForPresented(const ui::ViewControllerPtr& presented,
                                                                     ui::ViewController* presenting,
                                                                     ui::ViewController*) override {
      // Kept in a member as well as returned, so the test can read the recorded calls after the
      // transition.
      sheet = std::make_shared<Sheet>(presented, presenting);
      return sheet;
    }
  };
  auto d = std::make_shared<Delegate>();
  auto page = std::make_shared<Page>();
  page->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
  page->setTransitioningDelegate(d);
  host->presentViewController(page, true);
  ASSERT_NE(d->sheet, nullptr);
  // The final frame lowered by one screen height: 367 + 667 = 1034. Delegate supplies no animator,
  // which is why the built-in one runs.
  EXPECT_EQ(page->view().frame(), ui::Rect(0, 367 + 667, 375, 300));  // the built-in slide from below
  ui::testing::advance(0.31);
  EXPECT_EQ(page->view().frame(), ui::Rect(0, 367, 375, 300));
  // Fixes the order at the end: the presentation controller hears of it before the coordinator's
  // completion runs.
  EXPECT_EQ(d->sheet->calls, (std::vector<std::string>{"willBegin", "didEnd", "along-done"}));
  EXPECT_EQ(d->sheet->containerView()->superview(), window.get());
}

TEST(UiAnimation, ValuesApplyAtTheEndAndTheCompletionRunsOnce) {
  ui::testing::resetEnvironment();
  auto v = ui::make<ui::View>(ui::Rect(0, 0, 10, 10));
  int completions = 0;
  bool finishedFlag = false;
  // Runs for 0.5 s after a delay of 0.2 s, so it ends at 0.7 s.
  ui::animate(0.5, 0.2, 0, [&] {
    v->setFrame(ui::Rect(100, 0, 10, 10));
    v->setAlpha(0);
  }, [&](bool finished) {
    ++completions;
    finishedFlag = finished;
  });
  EXPECT_EQ(v->frame().x(), 0);
  ui::testing::advance(0.45);  // 0.25 into the 0.5 s run
  // 0.45 - 0.2 = 0.25 s is half the run, so x is halfway from 0 to 100.
  EXPECT_NEAR(v->presentationFrame().x(), 50, 0.5);
  EXPECT_EQ(completions, 0);
  ui::testing::advance(0.26);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(finishedFlag);
  EXPECT_EQ(v->frame().x(), 100);
  EXPECT_EQ(v->alpha(), 0);

  // A direct set supersedes a pending value.
  ui::animate(0.3, [&] { v->setAlpha(1); });
  // Set outside an animate block while the run towards 1 is pending. The late end of that run must
  // not overwrite it, so alpha is still 0.5 after 0.4 s.
  v->setAlpha(0.5);
  ui::testing::advance(0.4);
  EXPECT_EQ(v->alpha(), 0.5);

  // A zero-length animation applies at once and still completes later, once.
  int zero = 0;
  ui::animate(0, [&] { v->setAlpha(0.25); }, [&](bool) { ++zero; });
  EXPECT_EQ(v->alpha(), 0.25);
  EXPECT_EQ(zero, 0);
  ui::testing::settle();
  EXPECT_EQ(zero, 1);
}

TEST(UiAnimation, TimersAndDelayedCallsUseTheRunLoopClock) {
  ui::testing::resetEnvironment();
  int fired = 0;
  platform::Value seen;
  auto t = ui::RunLoopTimer::scheduled(1.5, false, [&](ui::RunLoopTimer& timer) {
    ++fired;
    seen = timer.userInfo();
  }, "toast");
  ui::testing::advance(1.4);
  EXPECT_EQ(fired, 0);
  // 1.4 + 0.2 = 1.6 s, past the 1.5 s deadline. A timer that does not repeat is invalid once it
  // has fired.
  ui::testing::advance(0.2);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(seen, "toast");
  EXPECT_FALSE(t->isValid());

  int ticks = 0;
  auto repeating = ui::RunLoopTimer::scheduled(0.1, true, [&](ui::RunLoopTimer& timer) {
    // At 0.1 s intervals the one-second advance has room for about ten ticks, so a count of three
    // proves that invalidating from within the block stops the rest.
    if (++ticks == 3) timer.invalidate();  // legal inside the block
  });
  repeating.reset();  // the run loop keeps it
  ui::testing::advance(1);
  EXPECT_EQ(ticks, 3);

  int calls = 0;
  // Adds 10 rather than 1, so a cancel that failed would show as 11 and could not be mistaken for
  // the other call.
  auto cancelled = ui::performAfterDelay(1.0, [&] { calls += 10; });
  // The returned handle is discarded and the call still runs: dropping it does not cancel.
  ui::performAfterDelay(1.0, [&] { ++calls; });
  cancelled->cancel();
  ui::testing::advance(1.01);
  EXPECT_EQ(calls, 1);
}

TEST(UiNavigation, PushPopAndTheBar) {
  ui::testing::resetEnvironment();
  auto root = std::make_shared<Page>();
  auto nav = std::make_shared<ui::NavigationController>(root);
  auto w = ui::testing::showInWindow(nav);
  nav->navigationBar().translucent = false;
  root->navigationItem().title = "服务条款";
  // The bar's flag and the title are plain assignments, so layout is requested explicitly before
  // the frames are read.
  nav->layoutContent();
  EXPECT_EQ(nav->navigationBar().frame(), ui::Rect(0, 20, 375, 44));
  // An opaque bar pushes the content down: 20 + 44 = 64 at the top, leaving 667 - 64 = 603.
  EXPECT_EQ(root->view().frame(), ui::Rect(0, 64, 375, 603));
  EXPECT_EQ(root->navigationController(), nav.get());

  auto next = std::make_shared<Page>();
  nav->pushViewController(next, false);
  EXPECT_EQ(nav->topViewController(), next);
  EXPECT_EQ(next->log, (std::vector<std::string>{"load", "willAppear", "didAppear"}));
  EXPECT_EQ(nav->popViewController(false), next);
  EXPECT_EQ(next->log.back(), "didDisappear");
  nav->setNavigationBarHidden(true);
  // Without the bar the page takes the full height, including the 20 points above where the bar
  // was.
  EXPECT_EQ(root->view().frame(), ui::Rect(0, 0, 375, 667));
  EXPECT_TRUE(nav->navigationBar().isHidden());
  // There is no fixture here to do it, so the test clears the screen itself.
  ui::resetScreen();
}
