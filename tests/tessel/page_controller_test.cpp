// The login pages' behaviour on the virtual clock: the full-screen login button's one-second hold, the
// pop-up's unheld taps, the checkbox, the slides in each direction, and PNG renders of the default pages.
#include <gtest/gtest.h>

#include <filesystem>

#include "page_test_support.h"
#include "platform/foundation/files.h"
#include "platform/ui/render.h"

namespace {

using namespace page_test;
using tessel::ClickLogConfig;

// Drives the login pages through simulated taps and clock steps and compares what their blocks
// report. Tests on PageTaps show a page, in some cases attach recording blocks to it, and then
// tap; PageSlides presents and dismisses a page once per direction and samples its frame on the
// way. Time passes only when a test advances the clock, so the length of a wait is often part of
// the check. The last test renders both kinds of page to PNG files.
class PageTaps : public PageTest {
 protected:
  template <typename Page>
  void record(Page& page) {
    page.authButtonBlock = [this](const platform::Value& d) { taps.push_back(platform::stringOf(d["privecyStatus"])); };
    page.checkBoxClickBlock = [this](bool on) { boxes.push_back(on); };
  }
  std::vector<std::string> taps;
  std::vector<bool> boxes;
};

TEST_F(PageTaps, FullScreenHoldsTheLoginButtonForOneSecond) {
  auto page = showFullScreen(std::make_shared<ClickLogConfig>());
  record(*page);
  auto& login = *page->authBtn;

  ASSERT_TRUE(ui::testing::tapAsUser(login));
  ui::testing::advance(0.5);
  ASSERT_TRUE(ui::testing::tapAsUser(login));  // held: ignored
  EXPECT_EQ(taps, std::vector<std::string>{"uncheck"});
  ui::testing::advance(0.49);
  EXPECT_TRUE(login.isSelected());
  ui::testing::advance(0.02);
  EXPECT_FALSE(login.isSelected());

  // A box tap ends the hold: the next tap counts, and the old hold's end cannot cut the new one short.
  taps.clear();
  ASSERT_TRUE(ui::testing::tapAsUser(login));
  ui::testing::advance(0.2);
  ASSERT_TRUE(ui::testing::tapAsUser(*page->checkBtn));
  ui::testing::advance(0.3);
  ASSERT_TRUE(ui::testing::tapAsUser(login));
  EXPECT_EQ(taps, (std::vector<std::string>{"uncheck", "check"}));
  EXPECT_EQ(boxes, std::vector<bool>{true});
  ui::testing::advance(0.6);  // 1.1 s after the first tap, 0.6 s into the second hold
  ASSERT_TRUE(ui::testing::tapAsUser(login));
  EXPECT_EQ(taps.size(), 2u);
  ui::testing::advance(0.5);
  ASSERT_TRUE(ui::testing::tapAsUser(login));
  EXPECT_EQ(taps.size(), 3u);
}

TEST_F(PageTaps, PopupReportsEveryTap) {
  auto config = std::make_shared<ClickLogConfig>();
  config->checkedStatus = true;
  auto page = showPopup(config);
  record(*page);
  EXPECT_TRUE(page->checkButtonStatus);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ui::testing::tapAsUser(*page->authBtn));
  EXPECT_EQ(taps, std::vector<std::string>(10, "check"));
  ASSERT_TRUE(ui::testing::tapAsUser(*page->checkBtn));
  ASSERT_TRUE(ui::testing::tapAsUser(*page->authBtn));
  EXPECT_EQ(taps.back(), "uncheck");
  EXPECT_EQ(boxes, std::vector<bool>{false});
}

TEST_F(PageTaps, WithoutBlocksThePageStillHoldsAndToggles) {
  auto page = showFullScreen(std::make_shared<ClickLogConfig>());
  ASSERT_TRUE(ui::testing::tapAsUser(*page->authBtn));
  EXPECT_TRUE(page->authBtn->isSelected());
  ASSERT_TRUE(ui::testing::tapAsUser(*page->checkBtn));
  EXPECT_TRUE(page->checkButtonStatus);
  EXPECT_FALSE(page->authBtn->isSelected());
  // A block that closes the page from inside the tap.
  page->authButtonBlock = [this](const platform::Value&) { host->dismissViewController(true); };
  ui::testing::advance(1);
  ASSERT_TRUE(ui::testing::tapAsUser(*page->authBtn));
  ui::testing::advance(1);
  EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(PageTaps, CustomAreaButtonsSendTheirActions) {
  int closes = 0, others = 0;
  auto items = tessel::CarrierPageItems::razotel(nullptr, [&] { ++closes; }, [&] { ++others; });
  auto page = tessel::presentFullScreenAuthPage(host, std::make_shared<ClickLogConfig>(), items, {});
  ui::testing::advance(1);
  ASSERT_TRUE(ui::testing::tapAsUser(*byTag<ui::Button>(page->view(), tessel::kRZTagBackButton)));
  ASSERT_TRUE(ui::testing::tapAsUser(*byTag<ui::Button>(page->view(), tessel::kRZTagOtherLoginButton)));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(others, 1);
  EXPECT_EQ(host->presentedViewController(), page);  // neither closes the page
}

struct SlideCase {
  unsigned direction;
  // Where the page starts when presented and ends when dismissed, on a 375 x 667 screen.
  ui::Rect offScreen;
};

class PageSlides : public PageTest, public ::testing::WithParamInterface<SlideCase> {};

TEST_P(PageSlides, InAndOutThroughTheOffScreenFrameIn03Seconds) {
  const SlideCase& c = GetParam();
  direction = c.direction;
  slide = std::make_shared<tessel::SlideTransitionDelegate>([this] { return direction; });
  EXPECT_EQ(slide->transitionDuration(nullptr), 0.3);
  auto page = tessel::presentFullScreenAuthPage(host, std::make_shared<ClickLogConfig>(),
                                                tessel::CarrierPageItems::razotel(nullptr), slide);
  EXPECT_EQ(page->modalPresentationStyle(), ui::ModalPresentationStyle::Custom);
  ui::testing::settle();
  EXPECT_TRUE(slide->isPresnted());
  EXPECT_TRUE(ui::nearlyEqual(page->view().presentationFrame(), c.offScreen)) << ui::toString(page->view().presentationFrame());
  ui::testing::advance(0.15);
  const ui::Rect half = page->view().presentationFrame();
  // Half the time covers half the way: direction 0 starts at y = 667, so at 0.15 s it stands at
  // 333.5. The size does not change.
  EXPECT_TRUE(ui::nearlyEqual(half, ui::Rect(c.offScreen.x() / 2, c.offScreen.y() / 2, 375, 667), 1e-3))
      << ui::toString(half);
  EXPECT_TRUE(page->isBeingPresented());
  ui::testing::advance(0.16);
  EXPECT_FALSE(page->isBeingPresented());
  EXPECT_EQ(page->view().frame(), (ui::Rect{0, 0, 375, 667}));

  bool dismissed = false;
  host->dismissViewController(true, [&] { dismissed = true; });
  ui::testing::settle();
  EXPECT_FALSE(slide->isPresnted());
  // 0.29 s is just short of the duration and 0.31 s just past it, so the completion must run at
  // the end of the slide, not at its start.
  ui::testing::advance(0.29);
  EXPECT_FALSE(dismissed);
  ui::testing::advance(0.02);
  EXPECT_TRUE(dismissed);
  EXPECT_TRUE(ui::nearlyEqual(page->view().frame(), c.offScreen));
}

// Directions 0 to 3 enter from the bottom, right, top and left. 7 lies outside that range and must
// act like 0.
INSTANTIATE_TEST_SUITE_P(Directions, PageSlides,
                         ::testing::Values(SlideCase{0, {0, 667, 375, 667}}, SlideCase{1, {375, 0, 375, 667}},
                                           SlideCase{2, {0, -667, 375, 667}}, SlideCase{3, {-375, 0, 375, 667}},
                                           SlideCase{7, {0, 667, 375, 667}}),
                         [](const auto& info) { return "Direction" + std::to_string(info.param.direction); });

TEST_F(PageTaps, ADirectionChangedWhileThePageIsUpChangesItsDismissal) {
  auto page = showFullScreen(std::make_shared<ClickLogConfig>());
  // The delegate reads this member through a callback, so the page that came in from the bottom
  // now leaves over the top.
  direction = 2;
  host->dismissViewController(true);
  ui::testing::advance(1);
  EXPECT_EQ(page->view().frame(), (ui::Rect{0, -667, 375, 667}));
}

TEST_F(PageTest, DefaultPagesRenderWithEveryGlyph) {
  const std::string dir = platform::files::makeTemporaryDirectory("page-render");
  auto full = showFullScreen(std::make_shared<ClickLogConfig>());
  ui::RenderResult r = ui::render(*window, dir + "/full.png");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.unknownGlyphs, 0);
  EXPECT_EQ(r.width, 750);
  host->dismissViewController(false);
  ui::testing::advance(1);

  auto config = std::make_shared<ClickLogConfig>();
  config->logIsPopup = true;
  auto popup = showPopup(config);
  r = ui::render(*window, dir + "/popup.png");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.unknownGlyphs, 0);
  EXPECT_GT(std::filesystem::file_size(dir + "/popup.png"), 1000u);
}

}  // namespace
