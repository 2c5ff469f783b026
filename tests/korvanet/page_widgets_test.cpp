// The pages' small widgets: toasts (length limit in UTF-16 units, white space, timing, two at once),
// the loading overlay, the alert's position, and the built-in images.
#include <gtest/gtest.h>

#include "korvanet_client/KQFSDKStorage.h"
#include "korvanet_client/service/KQFConsoleLogger.h"
#include "korvanet_client/ui/KQAppearanceUtility.h"
#include "korvanet_client/ui/KQInternalAlertView.h"
#include "korvanet_client/ui/KQInternalBundleResource.h"
#include "korvanet_client/ui/KQInternalLoadingView.h"
#include "korvanet_client/ui/KQPageConsole.h"
#include "korvanet_client/ui/KQToast.h"
#include "platform/foundation/console.h"
#include "platform/foundation/settings.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "platform/ui/testing.h"

namespace {

namespace ui = platform::ui;
using korvanet::KQToastView;

// Drives the widgets on a bare 375 x 667 parent view and inspects the view tree, the running
// animations and the messages they print. Time is virtual: fades and timers move only when a test
// calls advance(), so the checks can sit a hundredth of a second before or after an event.
// Messages for the page console are collected in `console` by a printer that the fixture installs.
// That printer and the toast duration are shared beyond a single test, so TearDown puts both back.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::resetEnvironment();
    parent = ui::make<ui::View>(ui::Rect(0, 0, 375, 667));
    // The printer captures the fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    korvanet::KQSetPageConsolePrinter([this](const std::string& title, const std::string& content) {
      console.push_back(title + " / " + content);
    });
  }
  void TearDown() override {
    // Lets open fades and timers run out while the parent and the printer still exist; only then
    // is the shared state reset.
    ui::testing::advance(5);
    korvanet::KQSetPageConsolePrinter({});
    // TwoToastsAndHidingTheLast sets 3 seconds, and the timing tests count on 1.5.
    korvanet::KQToastManager::setDuration(1.5);
    ui::resetScreen();
  }
  // Lists the toasts now in the parent's tree. The pointers do not own them, so they are good only
  // until the clock moves a toast out.
  std::vector<KQToastView*> toasts() { return ui::testing::findAll<KQToastView>(*parent); }

  std::shared_ptr<ui::View> parent;
  std::vector<std::string> console;
};

TEST_F(Widgets, ToastMessagesAreCheckedInUTF16Units) {
  struct Case {
    const char* name;
    std::optional<std::string> message;
    bool shown;
  };
  // Each of these characters is one UTF-16 unit but three bytes in UTF-8. The string has 300 bytes
  // and must still pass, which a limit on bytes would not allow.
  std::string hundredHan;
  for (int i = 0; i < 100; ++i) hundredHan += "字";
  std::string emoji;  // 50 characters outside the BMP: 100 UTF-16 units
  // With "!" added, this makes 51 characters but 101 units and is refused, so characters are not
  // what is counted either.
  for (int i = 0; i < 50; ++i) emoji += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"100 units", hundredHan, true},
      {"101 units", hundredHan + "a", false},
      {"50 pairs", emoji, true},
      {"50 pairs and one", emoji + "!", false},
      {"spaces and line breaks", std::string(" \n\t \r\n "), false},
      {"empty", std::string(), false},
      {"nil", std::nullopt, false},
      {"one character", std::string("好"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Console lines and accessibility notifications pile up, so both are emptied for each row;
    // otherwise the exact counts below would include earlier rows.
    console.clear();
    ui::resetAccessibilityNotifications();
    korvanet::korv_showToast(*parent, c.message);
    // A shown row needs a registered toast and exactly one in the tree. For a refused row the
    // trailing c.shown makes both sides false, and the absence of a toast is checked in the else
    // branch.
    EXPECT_EQ(korvanet::showedToast(*parent) != nullptr && toasts().size() == 1 && c.shown, c.shown);
    if (c.shown) {
      EXPECT_TRUE(console.empty());
    } else {
      EXPECT_EQ(console, std::vector<std::string>{
                             "Toast信息不符合规范 / 请检查Toast是否为nil，空格或者超过100个字符"});
      EXPECT_TRUE(toasts().empty());
    }
    // The screen reader hears the message either way.
    ASSERT_EQ(ui::postedAccessibilityNotifications().size(), 1u);
    EXPECT_EQ(ui::postedAccessibilityNotifications()[0].notification,
              ui::AccessibilityNotification::ScreenChanged);
    // A toast is over after 0.2 s of fade-in, 1.5 s on screen and 0.2 s of fade-out, 1.9 s in all,
    // so 3 s leaves the parent empty for the next row.
    ui::testing::advance(3);
    EXPECT_TRUE(toasts().empty());
  }
}

TEST_F(Widgets, ToastGeometryAndStyle) {
  std::string longText;
  for (int i = 0; i < 90; ++i) longText += "长";
  korvanet::korv_showToast(*parent, longText);
  ASSERT_EQ(toasts().size(), 1u);
  KQToastView& t = *toasts()[0];
  // The text may take 300 of the parent's 375 points, and the box adds 15 on each side. The lower
  // bound shows that the long text really uses that width before it wraps.
  EXPECT_LE(t.frame().width(), 300 + 30);
  EXPECT_GT(t.frame().width(), 250);
  EXPECT_EQ(t.center(), (ui::Point{187.5, 333.5}));
  EXPECT_EQ(t.layer().cornerRadius, 8);
  EXPECT_EQ(t.backgroundColor(), ui::Color::black().withAlpha(0.8));
  auto* label = ui::testing::findFirst<ui::Label>(t);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->frame().origin, (ui::Point{15, 10}));
  // With the label's origin at (15, 10), a box 30 wider and 20 higher leaves equal margins on
  // opposite sides.
  EXPECT_EQ(label->frame().width() + 30, t.frame().width());
  EXPECT_EQ(label->frame().height() + 20, t.frame().height());
  EXPECT_EQ(label->numberOfLines(), 0);

  EXPECT_EQ(label->font(), ui::Font::system(16));
  EXPECT_EQ(label->textColor(), ui::Color::whiteColor());
  EXPECT_EQ(label->textAlignment(), ui::TextAlignment::Center);

  // A caller's style: its box, font and colour, its width limit.
  auto own = korvanet::KQToastStyle::initWithDefaultStyle();
  own->backgroundColor = ui::Color::redColor();
  own->messageColor = ui::Color::blueColor();
  own->messageFont = ui::Font::named("Helvetica", 20);
  own->cornerRadius = 3;
  own->setMaxWidthPercentage(0.5);
  korvanet::korv_showToast(*parent, longText, 1, own);
  // The first toast is still in the parent here, so the new one is fetched through showedToast(),
  // which gives the latest.
  auto styled = korvanet::showedToast(*parent);
  ASSERT_NE(styled, nullptr);
  EXPECT_EQ(styled->backgroundColor(), ui::Color::redColor());
  EXPECT_EQ(styled->layer().cornerRadius, 3);
  // Half of 375 is 187.5 for the text, plus the same 30 of padding: 217.5 at most.
  EXPECT_LE(styled->frame().width(), 375 * 0.5 + 30);
  auto* ownLabel = ui::testing::findFirst<ui::Label>(*styled);
  ASSERT_NE(ownLabel, nullptr);
  EXPECT_EQ(ownLabel->font(), ui::Font::named("Helvetica", 20));
  EXPECT_EQ(ownLabel->textColor(), ui::Color::blueColor());
  EXPECT_EQ(ownLabel->textAlignment(), ui::TextAlignment::Center);

  auto style = korvanet::KQToastStyle::initWithDefaultStyle();
  // The share is limited to the range 0 to 1: 1.5 is stored as 1 and -0.2 as 0.
  style->setMaxWidthPercentage(1.5);
  EXPECT_EQ(style->maxWidthPercentage(), 1.0);
  style->setMaxWidthPercentage(-0.2);
  EXPECT_EQ(style->maxWidthPercentage(), 0.0);
}

TEST_F(Widgets, ToastFadesInThenItsTimerHidesIt) {
  korvanet::korv_showToast(*parent, std::string("已复制"));
  auto toast = korvanet::showedToast(*parent);
  ASSERT_NE(toast, nullptr);
  // The presentation alpha is what is on screen at this moment of the animation. The clock has not
  // moved since the call, so it is still 0.
  EXPECT_EQ(toast->presentationAlpha(), 0);
  EXPECT_EQ(toast->timer, nullptr);  // the timer starts when the fade-in ends
  ui::testing::advance(0.21);
  EXPECT_EQ(toast->alpha(), 1);
  ASSERT_NE(toast->timer, nullptr);
  EXPECT_EQ(toast->timer->timeInterval(), 1.5);
  ui::testing::advance(1.48);  // 1.69 s after showing
  EXPECT_EQ(toast->superview(), parent.get());
  EXPECT_EQ(toast->presentationAlpha(), 1);
  ui::testing::advance(0.02 + 0.21);  // the timer fired at 1.7 s, the fade-out took 0.2 s
  EXPECT_EQ(toast->superview(), nullptr);
}

TEST_F(Widgets, TwoToastsAndHidingTheLast) {
  korvanet::KQToastManager::setDuration(3);
  korvanet::korv_showToast(*parent, std::string("第一条"));
  auto first = korvanet::showedToast(*parent);
  ui::testing::advance(1);
  // This toast has its own 0.5 s and is shown while the first is still up; the manager's 3 s apply
  // to the first.
  korvanet::korv_showToast(*parent, std::string("第二条"), 0.5, nullptr);
  auto second = korvanet::showedToast(*parent);
  EXPECT_NE(first, second);
  EXPECT_EQ(toasts().size(), 2u);  // no queue

  // The second toast is hidden before its fade-in has ended, so hiding must work without waiting
  // for the timer, which has not started yet.
  korvanet::korv_hideToast(*parent);  // only the last one
  ui::testing::advance(0.25);
  EXPECT_EQ(second->superview(), nullptr);
  EXPECT_EQ(first->superview(), parent.get());
  // The clock goes from 1.25 s to 3.45 s. The first toast's timer fires at 3.2 s and its fade-out
  // ends at 3.4 s, so hiding the second one did not touch it.
  ui::testing::advance(2.2);  // the first one's own timer: 0.2 + 3 s after it was shown
  EXPECT_EQ(first->superview(), nullptr);
}

TEST_F(Widgets, AToastOfAGoneParentIsReleasedWithItsTimer) {
  auto gone = ui::make<ui::View>(ui::Rect(0, 0, 320, 480));
  korvanet::korv_showToast(*gone, std::string("已复制"));
  ui::testing::advance(0.21);  // faded in: its hide timer runs
  // The toast is held weakly so that the test does not keep it alive itself. The timer is held
  // strongly, because its state is read after the toast is gone.
  std::weak_ptr<KQToastView> toast = korvanet::showedToast(*gone);
  ASSERT_FALSE(toast.expired());
  std::shared_ptr<ui::RunLoopTimer> timer = toast.lock()->timer;
  ASSERT_NE(timer, nullptr);
  gone.reset();

  // The next toast anywhere forgets the gone parent's; its timer fires once into nothing and ends.
  korvanet::korv_showToast(*parent, std::string("第二条"));
  EXPECT_TRUE(toast.expired());
  // Longer than the timer's 1.5 s, so it has fired by the time its validity is checked.
  ui::testing::advance(2);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(Widgets, LoadingOverlay) {
  korvanet::KQInternalLoadingView::stopLoadingInSuperView(*parent);  // nothing to stop
  korvanet::KQInternalLoadingView::startLoadingInSuperView(*parent);
  auto overlay = korvanet::KQInternalLoadingView::loadingViewForView(*parent);
  ASSERT_NE(overlay, nullptr);
  // The overlay has to be the last subview to lie above everything else in the parent.
  EXPECT_EQ(parent->subviews().back(), overlay);
  EXPECT_EQ(overlay->frame(), parent->bounds());
  // The 30 point box is centred: (375 - 30) / 2 = 172.5 and (667 - 30) / 2 = 318.5.
  EXPECT_EQ(overlay->containerView().frame(), ui::Rect(172.5, 318.5, 30, 30));
  EXPECT_EQ(overlay->loadingActivity().center(), (ui::Point{15, 15}));
  EXPECT_EQ(overlay->loadingActivity().style(), ui::ActivityIndicatorView::Style::Gray);
  EXPECT_TRUE(overlay->loadingActivity().isAnimating());
  // Taken as the base for the second startLoading() below, which must leave the count at 1.
  EXPECT_EQ(ui::runningAnimationCount(), 1u);
  // The grey veil, the half-white round box and the spinner at its own size in the box, centred on the parent.
  EXPECT_EQ(overlay->backgroundColor(), korvanet::KQAppearanceHexAlphaColor(0xBEBEBE, 0.8));
  ui::View& box = overlay->containerView();
  EXPECT_EQ(box.superview(), overlay.get());
  EXPECT_EQ(box.backgroundColor(), ui::Color::white(1, 0.5));
  EXPECT_TRUE(box.clipsToBounds());
  ui::ActivityIndicatorView& spinner = overlay->loadingActivity();
  EXPECT_EQ(spinner.superview(), &box);
  EXPECT_EQ(spinner.frame().size, spinner.sizeThatFits(ui::Size{}));
  EXPECT_GT(spinner.frame().width(), 0);
  // The spinner's middle goes through the box into the parent's coordinates: 172.5 + 15 = 187.5
  // and 318.5 + 15 = 333.5.
  EXPECT_EQ(spinner.convertPointTo(ui::Point{spinner.bounds().midX(), spinner.bounds().midY()}, parent.get()),
            (ui::Point{187.5, 333.5}));

  overlay->startLoading();  // started twice: the second does nothing
  EXPECT_EQ(ui::runningAnimationCount(), 1u);
  ui::testing::advance(0.5);
  EXPECT_EQ(overlay->alpha(), 1);

  // The spinner stops at once while the overlay is still fading. It is half way at 0.25 s and
  // leaves the parent only when the fade is over, by 0.51 s.
  korvanet::KQInternalLoadingView::stopLoadingInSuperView(*parent);
  EXPECT_FALSE(overlay->loadingActivity().isAnimating());
  ui::testing::advance(0.25);  // fading out
  EXPECT_GT(overlay->presentationAlpha(), 0);
  EXPECT_LT(overlay->presentationAlpha(), 1);
  ui::testing::advance(0.26);
  EXPECT_EQ(overlay->superview(), nullptr);
}

TEST_F(Widgets, AlertTopEdgeAndLifetime) {
  ui::testing::resetEnvironment();
  auto alert = korvanet::KQInternalAlertView::showAlertText(
      "请返回后重试", korvanet::KQInternalImage::korv_toastImage(), *parent, 1);
  EXPECT_EQ(alert->presentationAlpha(), 0);  // fades in from nothing
  EXPECT_EQ(alert->frame(), ui::Screen::main().bounds());
  EXPECT_EQ(alert->layer().zPosition, 30000000);
  const ui::Rect box = alert->backgroundImageView().frame();
  // The box is placed from the superview's bottom edge, 215 points up: 667 - 215 = 452. The narrow
  // view below follows the same rule with its height of 300.
  EXPECT_EQ(box.y(), 452);
  EXPECT_DOUBLE_EQ(box.x(), (375 - box.width()) / 2);
  EXPECT_EQ(alert->titleLabel().frame().origin, (ui::Point{15, 10}));
  // The checks fall at 0.25, 1.4, 1.9 and 2.01 s. They fit half a second of fade-in, the delay of
  // 1 s passed above and half a second of fade-out, with removal at 2 s.
  ui::testing::advance(0.25);
  EXPECT_GT(alert->presentationAlpha(), 0);
  EXPECT_LT(alert->presentationAlpha(), 1);
  ui::testing::advance(0.25 + 0.9);
  EXPECT_EQ(alert->presentationAlpha(), 1);  // shown for its delay, then fading out
  ui::testing::advance(0.5);
  EXPECT_EQ(alert->superview(), parent.get());
  ui::testing::advance(0.11);
  EXPECT_EQ(alert->superview(), nullptr);

  // A superview narrower than the margins still measures and places the box.
  auto narrow = ui::make<ui::View>(ui::Rect(0, 0, 80, 300));
  auto small = korvanet::KQInternalAlertView::showAlertText("请返回后重试", nullptr, *narrow);
  // Taking the 100 points of margin from a width of 80 would give -20, so the measuring needs a
  // fallback for the label to get a width at all.
  EXPECT_GT(small->titleLabel().frame().width(), 0);
  EXPECT_EQ(small->backgroundImageView().frame().y(), 300 - 215);

  // A message longer than the width wraps onto as many lines as it needs.
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "请";
  auto wrapped = korvanet::KQInternalAlertView::showAlertText(longText, nullptr, *parent);
  // Zero lines means no limit; with a fixed number the 40 characters would be cut off at 275
  // points.
  EXPECT_EQ(wrapped->titleLabel().numberOfLines(), 0);
  EXPECT_LE(wrapped->titleLabel().frame().width(), 375 - 100);
  EXPECT_GT(wrapped->titleLabel().frame().height(), 2 * 14);
}

TEST_F(Widgets, BundleImages) {
  using korvanet::KQInternalImage;
  // Goes through the getters by address, so that a failure to load one of the bundled files shows
  // up here and not as an empty spot on a page.
  for (auto* get :
       {&KQInternalImage::korv_windowCloseImage, &KQInternalImage::korv_closeImage,
        &KQInternalImage::korv_logoImage, &KQInternalImage::korv_loginBtnNormalImage,
        &KQInternalImage::korv_loginBtnDisableImage, &KQInternalImage::korv_checkBoxCheckImage,
        &KQInternalImage::korv_checkBoxUnCheckImage, &KQInternalImage::korv_toastImage,
        &KQInternalImage::korv_smsPhoneTextFieldImage, &KQInternalImage::korv_smsCodeButtonNormalImage,
        &KQInternalImage::korv_smsCodeButtonDisbaleImage}) {
    ui::ImagePtr image = get();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->scale(), 3);
  }
  EXPECT_EQ(korvanet::KQInternalBundleResource::imageForName("close@3x.png")->size(), (ui::Size{30, 30}));
  EXPECT_EQ(korvanet::KQInternalBundleResource::imageForName("nothing", "png"), nullptr);
  // A name that leads out of the folder with "../" gives no image, like an unknown or empty name.
  EXPECT_EQ(korvanet::KQInternalBundleResource::imageForName("../TesselResource.bundle/selectBox@3x", "png"),
            nullptr);
  EXPECT_EQ(korvanet::KQInternalBundleResource::imageForName("", "png"), nullptr);
  // Without an image to start from, the navigation icon is null too.
  EXPECT_EQ(KQInternalImage::korv_navigationIcon(nullptr), nullptr);

  // Without the resource bundle every image is missing.
  platform::settings::set("resources_directory", platform::Value("/nonexistent-korvanet-resources"));
  EXPECT_EQ(KQInternalImage::korv_toastImage(), nullptr);
  EXPECT_EQ(korvanet::KQInternalBundleResource::imageForName("close@3x.png"), nullptr);
  // Takes the nonexistent directory out of the settings again, so that later tests do not look
  // there.
  platform::settings::set("resources_directory", platform::Value());
}

TEST_F(Widgets, PageMessagesGoToTheClientConsoleEvenWithItsSwitchOff) {
  // Removes the fixture's printer, so that the message takes the default way to the client
  // console.
  korvanet::KQSetPageConsolePrinter({});
  korvanet::KQFSDKStorage::setMemoryObject(0, korvanet::kKQFMemoryDebugControlKey);
  std::vector<std::string> lines;
  platform::console::setSink([&](const std::string& text) { lines.push_back(text); });
  korvanet::KQPagePrintConsole("Toast信息不符合规范", "请检查Toast");
  // The sink refers to the local `lines`, so it is taken off before that vector goes out of scope.
  platform::console::setSink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{
                       korvanet::KQFConsoleLogger::consoleBlock("Toast信息不符合规范", "请检查Toast")});
}

}  // namespace
