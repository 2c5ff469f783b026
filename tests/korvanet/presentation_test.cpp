// Presentation modes: the presented frame and the slide for each direction, the dimming view during and
// after the transition, the presenter's snapshot, the centred window, and the navigation controller's
// orientation rules.
#include <gtest/gtest.h>

#include "korvanet_client/ui/KQPresentationManager.h"
#include "page_support.h"
#include "platform/ui/animation.h"

namespace {

using namespace korvanet_test;
using korvanet::KQFCustomModel;
using korvanet::KQPresentationController;

// Model of a page that slides in from one edge. As the cases below show, direction 0 comes from
// the bottom, 1 from the right, 2 from the top and 3 from the left; 7 does not slide.
KQFCustomModel sheet(unsigned long direction, ui::Size size) {
  KQFCustomModel m;
  m.modalPresentationStyle = ui::ModalPresentationStyle::Custom;
  m.presentType = direction;
  m.controllerSize = size;
  return m;
}

class Presentation : public KorvanetPageTest {
 protected:
  // Valid only after show(), which creates nav. The result is null when the page is presented
  // without this controller, so callers must expect the custom style.
  std::shared_ptr<KQPresentationController> controller() {
    return std::dynamic_pointer_cast<KQPresentationController>(nav->presentationController());
  }
};

TEST_F(Presentation, EachDirectionSlidesToItsFrame) {
  struct Case {
    unsigned long direction;
    ui::Size size;
    ui::Rect final, halfway;
  };
  const Case cases[] = {
      {0, {375, 300}, {0, 367, 375, 300}, {0, 517, 375, 300}},
      {1, {300, 300}, {75, 0, 300, 300}, {225, 0, 300, 300}},
      {2, {375, 300}, {0, 0, 375, 300}, {0, -333.5, 375, 300}},
      {3, {300, 300}, {0, 0, 300, 300}, {-187.5, 0, 300, 300}},
      {7, {375, 300}, {0, 0, 375, 300}, {0, 0, 375, 300}},      // no slide: in place after the same time
      {0, {375, 667}, {0, 0, 375, 667}, {0, 333.5, 375, 667}},  // full screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    show(sheet(c.direction, c.size), nullptr, 0.125);
    EXPECT_TRUE(nav->isBeingPresented());
    EXPECT_TRUE(ui::nearlyEqual(nav->view().presentationFrame(), c.halfway))
        << ui::toString(nav->view().presentationFrame());
    EXPECT_EQ(controller()->presentedFrame(), c.final);
    // The content is laid out for the presented size before the slide starts.
    EXPECT_EQ(page->authView()->frame(), ui::Rect(ui::Point{0, 0}, c.final.size));
    ui::testing::advance(0.13);
    EXPECT_FALSE(nav->isBeingPresented());
    EXPECT_EQ(nav->view().frame(), c.final);
    // The page fills the presented view.
    EXPECT_EQ(onScreen(*page->authView()), c.final);
    close();
  }
}

// Without animation the platform's own transition places the page: its content still fills the sheet.
TEST_F(Presentation, WithoutAnimationTheSheetIsInPlaceAtOnce) {
  for (unsigned long direction : {0ul, 1ul}) {
    SCOPED_TRACE(direction);
    KQFCustomModel m = sheet(direction, {300, 300});
    m.presentAnimated = false;
    show(m, nullptr, 0);
    const ui::Rect final = direction == 0 ? ui::Rect(0, 367, 300, 300) : ui::Rect(75, 0, 300, 300);
    EXPECT_FALSE(nav->isBeingPresented());
    EXPECT_EQ(nav->view().frame(), final);
    EXPECT_EQ(onScreen(*page->authView()), final);
    ui::testing::settle();
    EXPECT_EQ(controller()->dimmingView()->alpha(), 1);
    host->dismissViewController(false);
    ui::testing::settle();
    EXPECT_EQ(host->presentedViewController(), nullptr);
  }
}

TEST_F(Presentation, DimmingAndSnapshot) {
  show(sheet(0, {375, 300}), nullptr, 0.1);
  auto pc = controller();
  ASSERT_NE(pc, nullptr);
  ui::ViewPtr dim = pc->dimmingView();
  ASSERT_NE(dim->superview(), nullptr);
  EXPECT_EQ(dim->frame(), ui::Rect(0, 0, 375, 667));
  EXPECT_EQ(dim->backgroundColor(), ui::Color::white(0, 0.3));
  EXPECT_EQ(dim->presentationAlpha(), 0);  // transparent while the page slides in
  ui::View& container = *pc->containerView();
  ASSERT_NE(container.viewWithTag(korvanet::kKQSnapshotTag), nullptr);
  EXPECT_EQ(container.subviews().front()->tag(),
            korvanet::kKQSnapshotTag);  // at the back, behind the dimming
  ui::testing::advance(0.2);
  EXPECT_EQ(dim->alpha(), 1);  // shown once the page is in place

  // A tap on the dimming view closes nothing.
  ui::testing::tapAt(*window, ui::Point{100, 100});
  ui::testing::advance(1);
  EXPECT_EQ(host->presentedViewController(), nav);

  // The page's leaving shows the presenter's view again, whoever hid it meanwhile.
  host->view().setHidden(true);
  host->dismissViewController(true);
  ui::testing::advance(0.1);
  EXPECT_LT(dim->presentationAlpha(), 1);
  EXPECT_GT(dim->presentationAlpha(), 0);  // fading with the slide
  EXPECT_GT(nav->view().presentationFrame().y(), 367);
  ui::testing::advance(0.2);
  EXPECT_EQ(dim->superview(), nullptr);
  EXPECT_EQ(container.viewWithTag(korvanet::kKQSnapshotTag), nullptr);
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_FALSE(host->view().isHidden());
}

// A presenter whose view was never loaded (presenting from off screen) is not loaded for a snapshot.
TEST_F(Presentation, APresenterWithoutItsViewGivesNoSnapshot) {
  auto offscreen = std::make_shared<ui::ViewController>();
  config = configure(sheet(0, {375, 300}));
  nav = korvanet::KQAuthViewController::navigationWithCarrierConfiguration(config);
  page = std::static_pointer_cast<korvanet::KQAuthViewController>(nav->topViewController());
  offscreen->presentViewController(nav, true);
  ui::testing::advance(1);
  EXPECT_FALSE(offscreen->isViewLoaded());
  ASSERT_NE(controller(), nullptr);
  EXPECT_EQ(controller()->containerView()->viewWithTag(korvanet::kKQSnapshotTag), nullptr);
  EXPECT_EQ(nav->view().frame(), ui::Rect(0, 367, 375, 300));
  offscreen->dismissViewController(true);
  ui::testing::advance(1);
  EXPECT_EQ(offscreen->presentedViewController(), nullptr);
  EXPECT_FALSE(offscreen->isViewLoaded());
}

// A context that holds neither controller: with nothing to move the animator ends the transition at once
// (a transition never ended would hold every later one).
class EmptyContext : public ui::TransitionContext {
 public:
  ui::ViewPtr container = ui::make<ui::View>(ui::Rect(0, 0, 375, 667));
  std::optional<bool> ended;
  ui::View& containerView() const override { return *container; }
  ui::ViewPtr containerViewPtr() const override { return container; }
  ui::ViewControllerPtr viewControllerForKey(ui::TransitionKey) const override { return nullptr; }
  ui::ViewPtr viewForKey(ui::TransitionKey) const override { return nullptr; }
  ui::Rect initialFrameForViewController(const ui::ViewController&) const override { return {}; }
  ui::Rect finalFrameForViewController(const ui::ViewController&) const override { return {}; }
  bool isAnimated() const override { return true; }
  bool isPresenting() const override { return true; }
  void completeTransition(bool ok) override {
    if (!ended) ended = ok;
  }
  bool transitionWasCancelled() const override { return ended == false; }
  bool isCompleted() const override { return ended.has_value(); }
};

TEST_F(Presentation, NothingToMoveEndsTheTransitionAtOnce) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    auto context = std::make_shared<EmptyContext>();
    korvanet::KQPresentationAnimator::animatorWithDirection(0, present)->animateTransition(context);
    EXPECT_EQ(context->ended, std::optional<bool>(true));
    EXPECT_TRUE(context->container->subviews().empty());
  }
}

// The page's presentation controller under an animator that undoes the presentation.
class UndoingManager : public korvanet::KQPresentationManager {
 public:
  ui::AnimatorPtr animationControllerForPresented(const ui::ViewControllerPtr&, ui::ViewController*,
                                                  ui::ViewController*) override {
    return std::make_shared<ui::BlockAnimator>(0.2, [](const ui::TransitionContextPtr& context) {
      context->containerView().addSubview(context->viewForKey(ui::TransitionKey::To));
      ui::animate(
          0.2, [] {}, [context](bool) { context->completeTransition(false); });
    });
  }
};

TEST_F(Presentation, AnUndonePresentationDropsItsDimmingView) {
  auto manager = std::make_shared<UndoingManager>();
  manager->controllerSize = {375, 300};
  config = configure(sheet(0, {375, 300}));
  nav = korvanet::KQAuthViewController::navigationWithCarrierConfiguration(config);
  nav->setTransitioningDelegate(manager);
  host->presentViewController(nav, true);
  ui::testing::advance(0.1);
  auto pc = controller();
  ASSERT_NE(pc, nullptr);
  ui::ViewPtr dim = pc->dimmingView();
  EXPECT_EQ(dim->superview(), pc->containerView());
  ui::testing::advance(0.2);
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_EQ(dim->superview(), nullptr);
}

// The screen itself stays at 375 x 667. Orientation 4 alone swaps the sides of the dimming view,
// and it also limits the navigation controller to landscape left.
TEST_F(Presentation, LandscapeDimmingTakesTheSwappedBounds) {
  KQFCustomModel m = sheet(0, {375, 300});
  m.faceOrientation = 4;
  show(m);
  EXPECT_EQ(controller()->dimmingView()->frame(), ui::Rect(0, 0, 667, 375));
  EXPECT_EQ(nav->supportedInterfaceOrientations(), ui::kMaskLandscapeLeft);
}

// The window takes a share of the screen and is centred. 0.9 x 375 = 337.5 leaves 18.75 on each
// side, and 0.6 x 667 = 400.2 leaves 133.4 above and below. A scale of 0 selects the defaults,
// which come out as 0.8 of the width and 0.5 of the height.
TEST_F(Presentation, CentredWindow) {
  struct Case {
    double scaleW, scaleH;
    ui::Rect window;
  };
  const Case cases[] = {
      {0.9, 0.6, {18.75, 133.4, 337.5, 400.2}}, {0, 0, {37.5, 166.75, 300, 333.5}},  // the window defaults
  };
  for (const Case& c : cases) {
    KQFCustomModel m;
    m.authWindow = true;
    m.modalPresentationStyle = ui::ModalPresentationStyle::Custom;
    m.modalTransitionStyle = ui::ModalTransitionStyle::CrossDissolve;
    m.scaleW = c.scaleW;
    m.scaleH = c.scaleH;
    show(m);
    // Without a transitioning delegate the platform's own cross dissolve runs instead of the
    // slide.
    EXPECT_EQ(nav->transitioningDelegate(), nullptr);
    EXPECT_EQ(nav->modalTransitionStyle(), ui::ModalTransitionStyle::CrossDissolve);
    auto v = page->authView();
    // The products of the scales are not exact in binary floating point, so the frames are
    // compared with a tolerance.
    EXPECT_TRUE(ui::nearlyEqual(v->frame(), c.window, 1e-9)) << ui::toString(v->frame());
    EXPECT_EQ(v->layer().cornerRadius, 10);
    EXPECT_TRUE(v->clipsToBounds());
    // Here the page's own view fills the screen as the dimmed backdrop, and authView is the
    // rounded window on top of it.
    EXPECT_EQ(page->view().backgroundColor(), ui::Color::black().withAlpha(0.3));
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_FALSE(nav->navigationBar().translucent);
    EXPECT_EQ(nav->supportedInterfaceOrientations(), ui::kMaskPortrait);
    close();
  }
}

}  // namespace
