// The login page: its layout on three screens with the out-of-bounds fallbacks, the three behaviours of a
// tap with the box unchecked, the checkbox and link events, the loading overlays, and the page's stay.
#include <gtest/gtest.h>

#include "korvanet_client/ui/KQInternalAlertView.h"
#include "korvanet_client/ui/KQInternalLoadingView.h"
#include "korvanet_client/ui/KQPageConsole.h"
#include "korvanet_client/ui/KQToast.h"
#include "korvanet_client/ui/KQWebViewController.h"
#include "page_support.h"
#include "platform/ui/text_layout.h"

namespace {

using namespace korvanet_test;
using korvanet::KQFCustomModel;

// Drives the login page through the ui test helpers and compares its geometry, events and overlays
// with fixed values. A test builds a model, usually with customStyle, passes it to show and reads
// the result through authView; tests that show several pages in turn close each before the next.
// framesOf gathers the four rectangles the layout tests compare. PageEvents records what the page
// reports: logins, box states, links, entries and exits. Animations move on through
// ui::testing::advance, while the residence time follows the uptime.
struct Frames {
  ui::Rect number, button, checkbox, privacy;
};

Frames framesOf(korvanet::KQAppearanceAuthView& v) {
  return Frames{v.phoneNumberLabel()->frame(), v.loginButton()->frame(), v.checkbox()->frame(),
                v.privacyView()->frame()};
}

class LoginPage : public KorvanetPageTest {};

// The tolerance is needed because the expected values are rounded: a third of 812 is 270.6667 and
// is written as 270.667.
void expectFrames(const Frames& got, const Frames& want) {
  EXPECT_TRUE(ui::nearlyEqual(got.number, want.number, 1e-3)) << ui::toString(got.number);
  EXPECT_TRUE(ui::nearlyEqual(got.button, want.button, 1e-3)) << ui::toString(got.button);
  EXPECT_TRUE(ui::nearlyEqual(got.checkbox, want.checkbox, 1e-3)) << ui::toString(got.checkbox);
  EXPECT_TRUE(ui::nearlyEqual(got.privacy, want.privacy, 1e-3)) << ui::toString(got.privacy);
}

// Sets the presentation style and leaves every other field at its default, so the expected frames
// follow from the fields a test sets itself.
KQFCustomModel customStyle() {
  KQFCustomModel m;
  m.modalPresentationStyle = ui::ModalPresentationStyle::Custom;
  return m;
}

// A fresh model: number 140 × sy from the top and centred, the button 10 × sy below it with 45 × sx
// margins (a third of the width in landscape), the privacy text 15 × sy above the bottom with the
// checkbox centred on it. The number is 124 × 29 in bold 20; the sentence takes two lines at 258 wide.
TEST_F(LoginPage, LayoutOfAFreshModelOnThreeScreens) {
  struct Case {
    double w, h;
    Frames want;
  };
  // On 375 × 667 both scales are 1: the number's x is (375 − 124) / 2 = 125.5, the button's y is
  // 140 + 29 + 10 = 179, the text's y is 667 − 15 − 40 = 612 and the checkbox's y is 612 + (40 −
  // 12) / 2 = 626. On 812 × 375 sx is 812 / 375 and sy is 375 / 667, so the margin grows to 97.44
  // while the number moves up to 78.7106. The text starts 1.5 after the box, 97.44 + 12 + 1.5 =
  // 110.94, and now fits on one line.
  const Case cases[] = {
      {375, 667, {{125.5, 140, 124, 29}, {45, 179, 285, 40}, {45, 626, 12, 12}, {58.5, 612, 258, 40}}},
      {375,
       812,
       {{125.5, 170.435, 124, 29}, {45, 211.609, 285, 40}, {45, 767.739, 12, 12}, {58.5, 753.739, 258, 40}}},
      {812,
       375,
       {{344, 78.7106, 124, 29},
        {270.667, 113.333, 270.667, 40},
        {97.44, 351.567, 12, 12},
        {110.94, 348.567, 590.12, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ui::toString(ui::Size{c.w, c.h}));
    setUpScreen(c.w, c.h);
    auto p = show(customStyle());
    EXPECT_EQ(p->authView()->frame(), ui::Rect(0, 0, c.w, c.h));
    expectFrames(framesOf(*p->authView()), c.want);
    close();
  }
}

TEST_F(LoginPage, OutOfBoundsValuesFallBack) {
  struct Case {
    const char* name;
    double w, h;
    std::function<void(KQFCustomModel&)> set;
    std::function<void(const Frames&)> check;
  };
  const Case cases[] = {
      {"number below the page", 375, 667,
       [](auto& m) {
         m.numberOffsetY = 900;
         m.numberOffsetX = 40;
       },
       [](const Frames& f) { EXPECT_EQ(f.number, ui::Rect(125.5, 140, 124, 29)); }},
      {"number from the bottom", 375, 667, [](auto& m) { m.numberOffsetY_B = 100; },
       [](const Frames& f) { EXPECT_EQ(f.number, ui::Rect(125.5, 667 - 29 - 100, 124, 29)); }},
      {"negative button offset in portrait keeps x and width", 375, 667,
       [](auto& m) {
         m.logBtnOffsetY = -50;
         m.logBtnOriginLR = platform::Value::array({20, 30});
       },
       [](const Frames& f) { EXPECT_EQ(f.button, ui::Rect(20, 179, 325, 40)); }},
      {"button from the bottom wins", 375, 667,
       [](auto& m) {
         m.logBtnOffsetY = 300;
         m.logBtnOffsetY_B = 100;
         m.logBtnHeight = 50;
       },
       [](const Frames& f) { EXPECT_EQ(f.button, ui::Rect(45, 667 - 50 - 100, 285, 50)); }},
      {"landscape margins narrower than a third", 812, 375,
       [](auto& m) {
         m.logBtnOriginLR = platform::Value::array({300, 300});
       },
       [](const Frames& f) {
         EXPECT_TRUE(ui::nearlyEqual(f.button, ui::Rect(300, 113.333, 270.667, 40), 1e-3));
       }},
      {"landscape button outside", 812, 375, [](auto& m) { m.logBtnOffsetY = 360; },
       [](const Frames& f) {
         EXPECT_TRUE(ui::nearlyEqual(f.button, ui::Rect(270.667, 113.333, 270.667, 40), 1e-3));
       }},
      {"privacy text below the page", 375, 667, [](auto& m) { m.privacyOffsetY = 2000; },
       [](const Frames& f) { EXPECT_EQ(f.privacy, ui::Rect(58.5, 612, 258, 40)); }},
      {"privacy bottom margin 0 counts as not set", 375, 667, [](auto& m) { m.privacyOffsetY_B = 0; },
       [](const Frames& f) { EXPECT_EQ(f.privacy.y(), 612); }},
      {"privacy margins need both sides", 375, 667,
       [](auto& m) { m.appPrivacyOriginLR = platform::Value::array({20}); },
       [](const Frames& f) { EXPECT_EQ(f.privacy.x(), 58.5); }},
      {"privacy margins wider than the page", 375, 667,
       [](auto& m) {
         m.appPrivacyOriginLR = platform::Value::array({300, 300});
       },
       [](const Frames& f) {
         EXPECT_EQ(f.privacy.width(), 0);
         EXPECT_GT(f.privacy.height(), 0);
       }},
      {"checkbox outside goes to its default", 375, 667,
       [](auto& m) {
         m.checkboxOffsetX = 1000;
         m.checkboxWH = 20;
       },
       [](const Frames& f) {
         EXPECT_EQ(f.checkbox, ui::Rect(45, f.privacy.y() + (f.privacy.height() - 20) / 2, 20, 20));
       }},
      {"checkbox below the page keeps its x beside the caller's text", 375, 667,
       [](auto& m) {
         m.checkboxOffsetX = 20;
         m.checkboxOffsetY = 700;
         m.appPrivacyOriginLR = platform::Value::array({34, 20});
       },
       [](const Frames& f) {
         EXPECT_EQ(f.checkbox, ui::Rect(20, f.privacy.y() + (f.privacy.height() - 12) / 2, 12, 12));
         EXPECT_LE(f.checkbox.maxX(), f.privacy.x()) << "the box lies over the text";
       }},
      {"checkbox from the bottom", 375, 667, [](auto& m) { m.checkboxOffsetY_B = 30; },
       [](const Frames& f) { EXPECT_EQ(f.checkbox, ui::Rect(45, 667 - 12 - 30, 12, 12)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUpScreen(c.w, c.h);
    KQFCustomModel m = customStyle();
    c.set(m);
    auto p = show(m);
    c.check(framesOf(*p->authView()));
    close();
  }
}

TEST_F(LoginPage, CallerViewsGetTheFourFrames) {
  KQFCustomModel m = customStyle();
  std::vector<Frames> calls;
  // The block adds a subview of its own, and the count of one below shows that this does not lead
  // to a second call.
  m.authViewBlock = [&](ui::View& v, ui::Rect n, ui::Rect b, ui::Rect c, ui::Rect p) {
    calls.push_back({n, b, c, p});
    v.addSubview(ui::make<ui::View>(ui::Rect(0, 0, 10, 10)));
  };
  m.authPageBackgroundImage = ui::Image::withColor(ui::Color::hex(0xEEF6FB));
  auto p = show(m);
  ASSERT_EQ(calls.size(), 1u);  // laid out once, also after the slide moved the page
  expectFrames(calls[0], framesOf(*p->authView()));
  // The background picture lies behind every element and fills the page.
  const auto& background = p->authView()->backgroundImageView();
  ASSERT_NE(background, nullptr);
  // The first subview is drawn first, so being at the front of the list puts the picture behind
  // the others.
  EXPECT_EQ(p->authView()->subviews().front(), background);
  EXPECT_EQ(background->frame(), p->authView()->bounds());
}

TEST_F(LoginPage, ACheckedModelOpensWithTheBoxTickedAndTheButtonLoggingIn) {
  PageEvents events;
  KQFCustomModel m = customStyle();
  m.privacyState = true;
  auto p = show(m, &events);
  EXPECT_TRUE(p->authView()->checkbox()->isSelected());
  ASSERT_TRUE(ui::testing::tapAsUser(*p->authView()->loginButton()));
  EXPECT_EQ(events.logins.size(), 1u);
}

TEST_F(LoginPage, TheLoginButtonShowsTheCallersImageForEachState) {
  const ui::ImagePtr images[] = {ui::Image::withColor(ui::Color::redColor(), {4, 4}),
                                 ui::Image::withColor(ui::Color::blueColor(), {4, 4}),
                                 ui::Image::withColor(ui::Color::hex(0x00FF00), {4, 4})};
  KQFCustomModel m = customStyle();
  m.logBtnImgs = std::vector<ui::ImagePtr>{images[0], images[1], images[2]};
  auto p = show(m);
  const ui::Button& login = *p->authView()->loginButton();
  EXPECT_EQ(login.backgroundImageForState(ui::kStateNormal), images[0]);
  EXPECT_EQ(login.backgroundImageForState(ui::kStateDisabled), images[1]);
  EXPECT_EQ(login.backgroundImageForState(ui::kStateHighlighted), images[2]);
}

TEST_F(LoginPage, TheHostsNumberStyleButtonTitleAndBoxImages) {
  KQFCustomModel m = customStyle();
  ui::TextAttributes number;
  number.foregroundColor = ui::Color::redColor();
  number.font = ui::Font::boldSystem(24);
  m.numberTextAttributes = number;
  ui::TextAttributes title;
  title.foregroundColor = ui::Color::blueColor();
  m.logBtnText = ui::AttributedString("一键登录", title);
  const ui::ImagePtr checked = ui::Image::withColor(ui::Color::hex(0x00FF00), {12, 12});
  const ui::ImagePtr unchecked = ui::Image::withColor(ui::Color::gray(), {12, 12});
  m.checkedImg = checked;
  m.uncheckedImg = unchecked;
  auto p = show(m);

  const ui::Label& shown = *p->authView()->phoneNumberLabel();
  EXPECT_EQ(shown.attributedText().string(), "138****8000");
  EXPECT_EQ(shown.attributedText().attributesAt(0), number);
  auto buttonTitle = p->authView()->loginButton()->currentAttributedTitle();
  ASSERT_TRUE(buttonTitle);
  EXPECT_EQ(buttonTitle->string(), "一键登录");
  EXPECT_EQ(buttonTitle->attributesAt(0).foregroundColor, ui::Color::blueColor());

  auto& box = *p->authView()->checkbox();
  EXPECT_EQ(box.currentBackgroundImage(), unchecked);
  ASSERT_TRUE(ui::testing::tapAsUser(box));
  EXPECT_EQ(box.currentBackgroundImage(), checked);
}

TEST_F(LoginPage, UncheckedTapBehaviours) {
  std::vector<std::string> console;
  korvanet::KQSetPageConsolePrinter([&](const std::string& t, const std::string&) { console.push_back(t); });

  {  // Nothing on: the button is disabled and a tap does nothing.
    PageEvents events;
    auto p = show(customStyle(), &events);
    auto& login = *p->authView()->loginButton();
    EXPECT_FALSE(login.isEnabled());
    EXPECT_FALSE(ui::testing::tapAsUser(login));
    EXPECT_TRUE(events.logins.empty());
    close();
  }
  {  // An empty tip: enabled; the tap raises the toast, which is refused.
    PageEvents events;
    KQFCustomModel m = customStyle();
    m.checkTipText = "";
    auto p = show(m, &events);
    auto& login = *p->authView()->loginButton();
    EXPECT_TRUE(login.isEnabled());
    EXPECT_TRUE(ui::testing::tapAsUser(login));
    EXPECT_EQ(console, std::vector<std::string>{"Toast信息不符合规范"});
    EXPECT_EQ(ui::testing::findFirst<korvanet::KQToastView>(p->view()), nullptr);
    EXPECT_TRUE(events.logins.empty());
    close();
  }
  {  // All three: one tap asks the delegate, shows the toast and shakes the privacy text once.
    PageEvents events;
    KQFCustomModel m = customStyle();
    m.checkTipText = "请先勾选同意条款";
    m.privacyUncheckAnimation = true;
    m.ignorePrivacyState = true;
    auto p = show(m, &events);
    auto& login = *p->authView()->loginButton();
    ui::Layer& layer = p->authView()->privacyView()->layer();
    ASSERT_TRUE(ui::testing::tapAsUser(login));
    EXPECT_EQ(events.logins.size(), 1u);
    EXPECT_NE(ui::testing::findByText(p->view(), "请先勾选同意条款"), nullptr);
    auto shake = layer.animationForKey("animation");
    ASSERT_TRUE(shake);
    EXPECT_EQ(shake->keyPath, "position");
    EXPECT_EQ(shake->duration, 0.05);
    EXPECT_EQ(shake->repeatCount, 3);
    EXPECT_TRUE(shake->autoreverses);
    const ui::Point centre = p->authView()->privacyView()->center();
    EXPECT_EQ(shake->fromValue, platform::Value::array({centre.x + 2, centre.y}));
    // A second tap while the shake runs does not restart it: it ends 0.3 s after the first.
    ui::testing::advance(0.1);
    events.logins.front()();  // the first request ended
    ASSERT_TRUE(ui::testing::tapAsUser(login));
    ui::testing::advance(0.21);
    EXPECT_FALSE(layer.animationForKey("animation"));
    EXPECT_EQ(events.logins.size(), 2u);
    close();
  }
  korvanet::KQSetPageConsolePrinter({});
}

TEST_F(LoginPage, CheckboxLinksAndLogin) {
  PageEvents events;
  auto p = show(customStyle(), &events);
  auto v = p->authView();
  auto& login = *v->loginButton();

  ASSERT_TRUE(ui::testing::tapAsUser(*v->checkbox()));
  EXPECT_EQ(events.states, std::vector<bool>{true});
  EXPECT_TRUE(login.isEnabled());

  // A tap on the privacy text outside a link toggles the box; a link reaches the delegate as a URL.
  ui::TextView& text = v->privacyView()->privacyTextView();
  ASSERT_TRUE(ui::testing::tapText(text, "Korvanet认证服务条款"));
  EXPECT_EQ(events.urls, std::vector<std::string>{"https://terms.kvg.test/qnta-access/contactKv.html"});
  EXPECT_TRUE(ui::testing::findFirst<korvanet::KQInternalLoadingView>(p->view()) == nullptr);
  const ui::Point plain = text.pointOfCharacter(1);  // "录" of "登录即同意"
  ASSERT_NE(ui::testing::tapAt(*window, text.convertPointTo(plain, nullptr)), nullptr);
  EXPECT_EQ(events.states, (std::vector<bool>{true, false}));
  EXPECT_FALSE(login.isEnabled());
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());

  // The facade ticks the box itself; then a tap logs in with the loading overlay until it answers.
  p->toggleCheckboxState();
  EXPECT_EQ(events.states, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(ui::testing::tapAsUser(login));
  ASSERT_EQ(events.logins.size(), 1u);
  auto overlay = korvanet::KQInternalLoadingView::loadingViewForView(p->view());
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->loadingActivity().isAnimating());
  events.logins[0]();
  ui::testing::advance(0.6);
  EXPECT_EQ(korvanet::KQInternalLoadingView::loadingViewForView(p->view()), nullptr);
}

TEST_F(LoginPage, CustomLoadingOverlay) {
  int built = 0;
  KQFCustomModel m = customStyle();
  m.authLoadingViewBlock = [&](ui::View& v) {
    ++built;
    v.setBackgroundColor(ui::Color::black().withAlpha(0.2));
  };
  auto p = show(m);
  // Two starts run the block twice, and after a single stop one tagged view is still there. One
  // stop therefore cannot be relied on to clear several starts. The built-in overlay must not
  // appear beside the custom one.
  p->startLoading();
  p->startLoading();
  p->stopLoading();
  EXPECT_EQ(built, 2);
  int tagged = 0;
  for (const auto& s : p->view().subviews()) tagged += s->tag() == korvanet::kKQCustomLoadingTag;
  EXPECT_EQ(tagged, 1);
  EXPECT_EQ(korvanet::KQInternalLoadingView::loadingViewForView(p->view()), nullptr);
}

TEST_F(LoginPage, StayIsReportedOnceWithItsResidenceTime) {
  PageEvents events;
  auto p = show(customStyle(), &events);
  EXPECT_EQ(events.entered, 1);

  // The terms page over the login page does not end the stay.
  auto terms = korvanet::KQWebViewController::navigationWithCarrierConfiguration(config);
  p->presentViewController(terms, true);
  // Time passes after both the presentation and the dismissal, so that an exit reported late by
  // either would be seen.
  ui::testing::advance(1);
  terms->dismissViewController(true);
  ui::testing::advance(1);
  EXPECT_TRUE(events.exits.empty());

  // The uptime is set outright, so the steps before it do not matter. A stay of 12.5 s at 112.5
  // means the page was entered at 100.
  platform::date::setUptime(112.5);
  close();
  EXPECT_EQ(events.exits, std::vector<double>{12.5});
  EXPECT_EQ(events.entered, 1);
}

TEST_F(LoginPage, OrientationIsForcedAndRestored) {
  KQFCustomModel m = customStyle();
  m.faceOrientation = 3;
  show(m);
  EXPECT_EQ(nav->supportedInterfaceOrientations(), ui::kMaskLandscapeRight);
  EXPECT_FALSE(nav->shouldAutorotate());
  close();
  // The page, its navigation controller and the configuration are released before the requests are
  // read, so a restore tied to their destruction is counted too. The list then holds 3 for the
  // forced landscape and 1 for the return to portrait.
  page.reset();
  nav.reset();
  config.reset();
  EXPECT_EQ(ui::Device::current().orientationRequests(), (std::vector<int>{3, 1}));
}

TEST_F(LoginPage, AlertSitsLowOnThePage) {
  auto p = show(customStyle());
  p->showAlertWithMessage("请返回后重试");
  auto alert = ui::testing::findFirst<korvanet::KQInternalAlertView>(p->view());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->backgroundImageView().frame().y(), 452);
  EXPECT_NE(alert->backgroundImageView().image(), nullptr);
  // The three spans add up to 2.5 s; the extra 0.01 steps past the end, when the alert must have
  // removed itself without a tap.
  ui::testing::advance(0.5 + 1.5 + 0.5 + 0.01);
  EXPECT_EQ(ui::testing::findFirst<korvanet::KQInternalAlertView>(p->view()), nullptr);
}

}  // namespace
