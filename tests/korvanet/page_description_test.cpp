// The page description and its conversion into the appearance records: defaults of a fresh model, the
// rules for numbers, margins, images and templates, the window geometry and the carrier texts.
#include <gtest/gtest.h>

#include "korvanet_client/ui/KQAppearanceUtility.h"
#include "korvanet_client/ui/KQInternalBundleResource.h"
#include "korvanet_client/ui/KQLanguageConfiguration.h"
#include "korvanet_client/ui/KQLoginCarrierConfiguration.h"
#include "platform/foundation/settings.h"
#include "platform/ui/screen.h"
#include "platform/ui/testing.h"

namespace {

namespace ui = platform::ui;
using korvanet::kKQLengthNotSet;
using korvanet::KQFCustomModel;
using korvanet::KQLoginCarrierConfiguration;
using platform::Value;

// Runs page descriptions (KQFCustomModel) through convert() and compares the resulting appearance,
// window and web records with expected values. SetUp installs a 375 x 667 screen before each test,
// because the default controller size comes from it; a test that needs another screen calls
// screen() again before it converts. Models are changed and converted repeatedly, and each
// conversion starts from a new configuration, so nothing carries over from an earlier one. The
// later tests skip the model and call the text tables, colour and size helpers and record getters
// directly.
class PageDescription : public ::testing::Test {
 protected:
  void SetUp() override { screen(375, 667); }
  void TearDown() override { ui::resetScreen(); }
  // Installs a whole new environment with a screen of this size, so it has to run before the
  // conversion that should see it.
  void screen(double w, double h) {
    Value p = Value::object();
    p["screen"] = {{"width", w}, {"height", h}, {"scale", 3}};
    ui::testing::resetEnvironment(p);
  }
  // Takes the same steps as the page tests' configure(): carrier and language first, then the
  // number, then the model. The configuration is returned by value, so a record taken from a
  // temporary result must be kept alive by the pointer the accessor returns, as WindowGeometry
  // relies on.
  KQLoginCarrierConfiguration convert(const KQFCustomModel& model, long carrier = 1) {
    KQLoginCarrierConfiguration c(carrier, model.appLanguageType);
    c.setSecurityPhone("138****0000");
    c.setConvertedModel(model);
    return c;
  }
};

TEST_F(PageDescription, FreshModelGivesTheDefaults) {
  KQFCustomModel model;
  EXPECT_TRUE(model.presentAnimated);
  auto c = convert(model);
  const auto& a = *c.appearanceAuth();
  EXPECT_EQ(a.loginBtnHeight, 40);
  // A length the model leaves open carries the marker kKQLengthNotSet and not 0, since 0 would be
  // a usable offset. The checkbox side below is different: there 0 stands for "not given".
  for (double v : {a.loginBtnOffsetY, a.loginBtnBottomMargin, a.loginBtnOriginXL, a.loginBtnOriginXR,
                   a.phoneNumberOffsetPoint.x, a.phoneNumberOffsetPoint.y, a.phoneNumberBottomMargin,
                   a.checkboxOffsetX, a.checkboxOffsetY, a.checkboxOffsetY_B, a.privacyOffsetY,
                   a.privacyBottomMargin, a.privacyOriginXL, a.privacyOriginXR}) {
    EXPECT_EQ(v, kKQLengthNotSet);
  }
  EXPECT_EQ(a.checkBoxSideLength, 0);  // the layout takes 12
  EXPECT_EQ(a.loginBtnText().string(), "本机号码登录");
  EXPECT_EQ(a.loginBtnText().attributesAt(0).foregroundColor, ui::Color::whiteColor());
  EXPECT_EQ(a.privacyTemplate(), "登录即同意&&默认&&使用本机号码登录");
  EXPECT_EQ(a.privacyColor(), korvanet::KQAppearanceHexColor(0x0091D8));
  const ui::TextAttributes number = a.phoneNumberAttributes();
  EXPECT_EQ(number.font, ui::Font::boldSystem(20));
  EXPECT_EQ(number.foregroundColor, ui::Color::black());
  const ui::TextAttributes privacy = a.privacyAttributes();
  EXPECT_EQ(privacy.font, ui::Font::system(12));
  ASSERT_TRUE(privacy.paragraphStyle);
  EXPECT_EQ(privacy.paragraphStyle->lineSpacing, 5);
  EXPECT_EQ(privacy.paragraphStyle->lineBreakMode, ui::LineBreakMode::CharWrapping);
  ASSERT_EQ(a.appPrivacies.size(), 1u);
  EXPECT_EQ(a.appPrivacies[0].string(), "Korvanet认证服务条款");
  // Built-in images from the bundle.
  EXPECT_NE(a.privacyCheckedImg(), nullptr);
  EXPECT_NE(a.privacyUncheckedImg(), nullptr);
  EXPECT_NE(a.loginBtnNormalImg(), nullptr);
  EXPECT_NE(a.loginBtnDisabledImg(), nullptr);
  // Without a caller's image the highlighted state reuses the normal one. Comparing source names
  // holds whether or not the two getters return the same object.
  EXPECT_EQ(a.loginBtnHighlightedImg()->sourceName(), a.loginBtnNormalImg()->sourceName());

  const auto& w = *c.windowConfiguration();
  // Outside window mode the page fills the 375 x 667 screen at scale (1, 1), with no rounding and
  // no alpha. Window mode has other defaults, 10 and 0.3, checked in WindowGeometry.
  EXPECT_FALSE(w.windowMode());
  EXPECT_EQ(w.controllerSize(), (ui::Size{375, 667}));
  EXPECT_EQ(w.windowSizeScale(), (ui::Size{1, 1}));
  EXPECT_EQ(w.cornerRadius(), 0);
  EXPECT_EQ(w.authWindowAlpha(), 0);

  const auto& web = *c.appearanceWeb();
  EXPECT_EQ(web.webNavColor(), korvanet::KQAppearanceHexColor(0x007BCE));
  EXPECT_EQ(web.navTitleAttributes().font, ui::Font::system(16));
  // The back button: the bundle's close image as a white silhouette 20 points high.
  ui::ImagePtr back = web.topLeftImage();
  ASSERT_NE(back, nullptr);
  EXPECT_DOUBLE_EQ(back->size().height, 20);
  // The scan stops at the first nearly opaque white pixel. Transparent pixels around the shape are
  // passed over, and an image with no opaque pixel leaves the flag false and fails the test.
  bool white = false;
  for (int x = 0; x < back->pixelWidth() && !white; ++x)
    for (int y = 0; y < back->pixelHeight() && !white; ++y) {
      ui::Color px = back->pixel(x, y);
      if (px.alpha > 0.9) white = px.red > 0.99 && px.green > 0.99 && px.blue > 0.99;
    }
  EXPECT_TRUE(white);
}

TEST_F(PageDescription, NumbersMarginsAndImages) {
  // One row of the table: `set` edits a fresh model, `check` reads the record converted from it. A
  // row names just the fields it is about; the rest stay at their defaults.
  struct Case {
    const char* name;
    std::function<void(KQFCustomModel&)> set;
    std::function<void(const korvanet::KQAppearanceAuth&)> check;
  };
  // Three separate image objects, so that comparing pointers tells which of the caller's images
  // reached which button state.
  const auto img = ui::Image::withColor(ui::Color::redColor());
  const auto img2 = ui::Image::withColor(ui::Color::blueColor());
  const auto img3 = ui::Image::withColor(ui::Color::gray());
  // Numbers that are too small fall back and are not raised to a limit: height 12 gives the
  // default 40, while 40.5 is kept with its fraction. A checkbox side of 11.9 becomes 0, as if not
  // given, and the text "18" is not read as a number.
  const Case cases[] = {
      {"height 40", [](auto& m) { m.logBtnHeight = 40; }, [](auto& a) { EXPECT_EQ(a.loginBtnHeight, 40); }},
      {"height 40.5", [](auto& m) { m.logBtnHeight = 40.5; },
       [](auto& a) { EXPECT_EQ(a.loginBtnHeight, 40.5); }},
      {"height 12", [](auto& m) { m.logBtnHeight = 12; }, [](auto& a) { EXPECT_EQ(a.loginBtnHeight, 40); }},
      {"side 11.9", [](auto& m) { m.checkboxWH = 11.9; },
       [](auto& a) { EXPECT_EQ(a.checkBoxSideLength, 0); }},
      {"side 18", [](auto& m) { m.checkboxWH = 18; }, [](auto& a) { EXPECT_EQ(a.checkBoxSideLength, 18); }},
      {"side as text", [](auto& m) { m.checkboxWH = "18"; },
       [](auto& a) { EXPECT_EQ(a.checkBoxSideLength, 0); }},
      {"button LR [20]", [](auto& m) { m.logBtnOriginLR = Value::array({20}); },
       [](auto& a) {
         // A single entry counts for both sides of the button. The privacy text treats the same
         // array differently, see its row below.
         EXPECT_EQ(a.loginBtnOriginXL, 20);
         EXPECT_EQ(a.loginBtnOriginXR, 20);
       }},
      {"button LR [20, -1]",
       [](auto& m) {
         m.logBtnOriginLR = Value::array({20, -1});
       },
       [](auto& a) {
         // The button's pair is accepted or dropped as a whole: the valid 20 is lost together with
         // the -1.
         EXPECT_EQ(a.loginBtnOriginXL, kKQLengthNotSet);
         EXPECT_EQ(a.loginBtnOriginXR, kKQLengthNotSet);
       }},
      {"button LR [10, 30, 50]",
       [](auto& m) {
         // Three entries are not cut down to the first two; the array is ignored.
         m.logBtnOriginLR = Value::array({10, 30, 50});
       },
       [](auto& a) { EXPECT_EQ(a.loginBtnOriginXL, kKQLengthNotSet); }},
      {"privacy LR [20]", [](auto& m) { m.appPrivacyOriginLR = Value::array({20}); },
       [](auto& a) {
         // For the privacy text a single entry sets XL and leaves XR open.
         EXPECT_EQ(a.privacyOriginXL, 20);
         EXPECT_EQ(a.privacyOriginXR, kKQLengthNotSet);
       }},
      {"privacy LR [-3, x]",
       [](auto& m) {
         m.appPrivacyOriginLR = Value::array({-3, "x"});
       },
       [](auto& a) {
         // Each privacy entry is judged by itself, and negative values are allowed: -3 is kept
         // although "x" beside it is not a number and leaves XR unset.
         EXPECT_EQ(a.privacyOriginXL, -3);
         EXPECT_EQ(a.privacyOriginXR, kKQLengthNotSet);
       }},
      {"checkbox top and bottom",
       [](auto& m) {
         m.checkboxOffsetY = 500;
         m.checkboxOffsetY_B = 30;
       },
       [](auto& a) {
         // The top offset wins when both are given, and the bottom one is reset to the marker so
         // that the two cannot compete. Given alone, as in the next row, the bottom offset is
         // kept.
         EXPECT_EQ(a.checkboxOffsetY, 500);
         EXPECT_EQ(a.checkboxOffsetY_B, kKQLengthNotSet);
       }},
      {"checkbox bottom only", [](auto& m) { m.checkboxOffsetY_B = 30; },
       [](auto& a) { EXPECT_EQ(a.checkboxOffsetY_B, 30); }},
      {"number offsets as floats",
       [](auto& m) {
         m.numberOffsetX = -12;
         m.numberOffsetY = 100.1;
         m.numberOffsetY_B = 33;
       },
       [](auto& a) {
         EXPECT_EQ(a.phoneNumberOffsetPoint.x, -12);
         // The offset passes through a float on its way, so 100.1 arrives as about 100.0999985. An
         // exact comparison with the double 100.1 would fail.
         EXPECT_EQ(a.phoneNumberOffsetPoint.y, static_cast<double>(100.1f));
         EXPECT_EQ(a.phoneNumberBottomMargin, 33);
       }},
      {"one image", [img](auto& m) { m.logBtnImgs = std::vector<ui::ImagePtr>{img}; },
       [img](auto& a) {
         EXPECT_EQ(a.loginBtnNormalImg(), img);
         // A missing second image is not filled with the first: the disabled state does not take
         // the caller's normal image.
         EXPECT_NE(a.loginBtnDisabledImg(), img);
       }},
      {"two images",
       [img, img2](auto& m) {
         m.logBtnImgs = std::vector<ui::ImagePtr>{img, img2};
       },
       [img, img2](auto& a) {
         EXPECT_EQ(a.loginBtnNormalImg(), img);
         EXPECT_EQ(a.loginBtnDisabledImg(), img2);
         // With two images the highlighted state must not pick up the disabled one.
         EXPECT_NE(a.loginBtnHighlightedImg(), img2);
       }},
      {"three images",
       [img, img2, img3](auto& m) {
         m.logBtnImgs = std::vector<ui::ImagePtr>{img, img2, img3};
       },
       [img, img2, img3](auto& a) {
         // The array's order is normal, disabled, highlighted.
         EXPECT_EQ(a.loginBtnNormalImg(), img);
         EXPECT_EQ(a.loginBtnDisabledImg(), img2);
         EXPECT_EQ(a.loginBtnHighlightedImg(), img3);
       }},
      {"a null image is ignored", [](auto& m) { m.logBtnImgs = std::vector<ui::ImagePtr>{nullptr}; },
       [](auto& a) { EXPECT_NE(a.loginBtnNormalImg(), nullptr); }},
      {"caller's terms after the carrier's",
       [](auto& m) {
         m.appPrivacy = std::vector<ui::AttributedString>{ui::AttributedString("《用户协议》")};
       },
       [](auto& a) {
         // The carrier's own term stays at index 0 and the caller's follow it. ASSERT stops the
         // check here when the list is too short, before index 1 is read.
         ASSERT_EQ(a.appPrivacies.size(), 2u);
         EXPECT_EQ(a.appPrivacies[1].string(), "《用户协议》");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each row keeps one row's settings out of the next.
    KQFCustomModel model;
    c.set(model);
    // The temporary configuration lives until the end of this statement, so the record is valid
    // throughout the check.
    c.check(*convert(model).appearanceAuth());
  }
}

TEST_F(PageDescription, TemplateWithoutThePlaceholderTakesTheLanguageTemplate) {
  KQFCustomModel model;
  ui::TextAttributes grey;
  grey.foregroundColor = ui::Color::gray();
  grey.font = ui::Font::named("Helvetica", 13);
  // This text lacks &&默认&&, the mark found in each built-in template. The conversion therefore
  // drops the text but keeps its attributes, which then apply to the template of language 2.
  model.appPrivacyDemo = ui::AttributedString("同意条款", grey);
  model.appLanguageType = 2;
  auto c = convert(model);
  EXPECT_EQ(c.appearanceAuth()->privacyTemplate(), "Sign in to agree to &&默认&&");
  EXPECT_EQ(c.appearanceAuth()->privacyAttributes(), grey);
  EXPECT_EQ(c.appearanceAuth()->appPrivacies[0].string(), "Korvanet Authentication Service Term");

  // With the mark present the caller's wording is kept, even though the model's language is still
  // 2.
  model.appPrivacyDemo = ui::AttributedString("我已阅读&&默认&&", grey);
  EXPECT_EQ(convert(model).appearanceAuth()->privacyTemplate(), "我已阅读&&默认&&");
}

TEST_F(PageDescription, WindowGeometry) {
  KQFCustomModel model;
  model.authWindow = true;
  // The result (0.8, 0.5) is the window default and not the nearest allowed pair: limiting 1.2 to
  // the range would have given 1.
  model.scaleW = 1.2;
  model.scaleH = 0.4;
  auto w = convert(model).windowConfiguration();
  EXPECT_TRUE(w->windowMode());
  EXPECT_EQ(w->windowSizeScale(), (ui::Size{0.8, 0.5}));
  EXPECT_EQ(w->cornerRadius(), 10);
  EXPECT_EQ(w->authWindowAlpha(), 0.3);

  model.scaleW = 1;  // a whole side is a fraction too
  model.scaleH = 0.5;
  EXPECT_EQ(convert(model).windowConfiguration()->windowSizeScale(), (ui::Size{1, 0.5}));

  model.scaleW = 0.9;
  model.scaleH = 0.6;
  // The caller's radius and alpha replace the window defaults 10 and 0.3.
  model.cornerRadius = 4;
  model.authWindowAlpha = 0.57;
  w = convert(model).windowConfiguration();
  EXPECT_EQ(w->windowSizeScale(), (ui::Size{0.9, 0.6}));
  EXPECT_EQ(w->cornerRadius(), 4);
  EXPECT_EQ(w->authWindowAlpha(), 0.57);

  // Outside window mode a bad scale becomes (1, 1).
  KQFCustomModel sheet;
  sheet.scaleW = -1;
  sheet.controllerSize = {375, 300};
  w = convert(sheet).windowConfiguration();
  EXPECT_EQ(w->windowSizeScale(), (ui::Size{1, 1}));
  EXPECT_EQ(w->controllerSize(), (ui::Size{375, 300}));
  // One side that is zero or negative rejects the whole size. For {0, 300} the height 300 is not
  // kept either: the result is 375 x 667.
  for (ui::Size refused : {ui::Size{375, -5}, ui::Size{0, 300}, ui::Size{375, 0}}) {
    sheet.controllerSize = refused;  // the screen size stays
    EXPECT_EQ(convert(sheet).windowConfiguration()->controllerSize(), (ui::Size{375, 667}));
  }

  // Switching window mode on brings the window's own scale with it.
  korvanet::KQWindowConfiguration fresh;
  fresh.setWindowMode(true);
  EXPECT_EQ(fresh.windowSizeScale(), (ui::Size{0.8, 0.5}));

  screen(375, 812);
  KQFCustomModel landscape;
  // Orientation 4 swaps the screen's sides, 375 x 812 to 812 x 375, while 1 leaves them as they
  // are.
  landscape.faceOrientation = 4;
  EXPECT_EQ(convert(landscape).windowConfiguration()->controllerSize(), (ui::Size{812, 375}));
  landscape.faceOrientation = 1;
  EXPECT_EQ(convert(landscape).windowConfiguration()->controllerSize(), (ui::Size{375, 812}));
}

TEST_F(PageDescription, CarrierTextsAndTerms) {
  // The terms addresses start with this host, so it is set before the first configuration is
  // built. It is cleared again at the end of the test, as settings outlive the fixture.
  platform::settings::set(korvanet::kKQTermsHostSetting, "https://terms.example");
  struct Case {
    long carrier;
    const char* slogan;
    const char* name;
    const char* url;
  };
  // The last row has a carrier number with no texts of its own; it gets those of carrier 1.
  const Case cases[] = {
      {1, "Korvanet提供认证服务", "Korvanet认证服务条款", "https://terms.example/qnta-access/contactKv.html"},
      {2, "Pelunet提供认证服务", "Pelunet认证服务协议", "https://terms.example/qnta-access/contactPj.html"},
      {3, "Razotel提供认证服务", "RazotelRavisk账号服务条款",
       "https://terms.example/qnta-access/contactRz.html"},
      {5, "Korvanet提供认证服务", "Korvanet认证服务条款", "https://terms.example/qnta-access/contactKv.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carrier);
    KQLoginCarrierConfiguration config(c.carrier, 0);
    EXPECT_EQ(config.sloganText(), c.slogan);
    EXPECT_EQ(config.privacy().string(), c.name);
    auto links = config.privacy().links();
    ASSERT_EQ(links.size(), 1u);
    // The link must cover the whole term, from 0 to the string's own length, so that a touch on
    // any part of it opens the page.
    EXPECT_EQ(links[0].first, (ui::Range{0, config.privacy().length()}));
    EXPECT_EQ(links[0].second.value, c.url);
  }
  platform::settings::reset();
}

TEST_F(PageDescription, LanguageTextsAndColours) {
  using korvanet::KQLanguageConfiguration;
  EXPECT_EQ(KQLanguageConfiguration::loginBtnText(1), "本機號碼登錄");
  EXPECT_EQ(KQLanguageConfiguration::privacyForRAZO(2), "Razotel Ravisk Account Service Terms");
  // Language 0 and numbers without a table entry share the same texts, so an unexpected value
  // still gives readable wording.
  for (unsigned long language : {0ul, 3ul, 99ul}) {
    EXPECT_EQ(KQLanguageConfiguration::loginBtnText(language), "本机号码登录");
    EXPECT_EQ(KQLanguageConfiguration::privacyTemplate(language), "登录即同意&&默认&&使用本机号码登录");
    EXPECT_EQ(KQLanguageConfiguration::privacyForPELU(language), "Pelunet认证服务协议");
  }
  // An alpha outside 0 to 1 makes the colour opaque in both directions: 1.2 gives 1, and so does
  // -0.1, not 0. The colour splits into 0x33, 0x66 and 0x99.
  EXPECT_EQ(korvanet::KQAppearanceHexAlphaColor(0x336699, 1.2), ui::Color::rgb255(0x33, 0x66, 0x99));
  EXPECT_EQ(korvanet::KQAppearanceHexAlphaColor(0x336699, 0.5).alpha, 0.5);
  EXPECT_EQ(korvanet::KQAppearanceHexAlphaColor(0x336699, -0.1).alpha, 1);
  EXPECT_EQ(korvanet::KQAppearanceHexAlphaColor(0x336699, 0).alpha, 0);  // fully transparent is a value
  // Scaling changes the size and leaves the origin alone: 10 x 2 = 20 wide, 20 x 0.5 = 10 high,
  // still at (1, 2).
  EXPECT_EQ(korvanet::KQRectSizeScale(ui::Rect(1, 2, 10, 20), {2, 0.5}), ui::Rect(1, 2, 20, 10));
  EXPECT_EQ(korvanet::KQSizeGetMaxLength(korvanet::KQSizeSwapWidthHeight({3, 7})), 7);
}

TEST_F(PageDescription, AppearanceGettersSupplyDefaults) {
  korvanet::KQAppearanceLogin login;
  ui::TextAttributes small;
  small.font = ui::Font::system(9);
  small.foregroundColor = ui::Color::redColor();
  // Attributes are corrected one by one: the 9 point font is too small and comes back as the 12
  // point system font, while the red is kept.
  login.setSloganAttributes(small);
  EXPECT_EQ(login.sloganAttributes().font, ui::Font::system(12));
  EXPECT_EQ(login.sloganAttributes().foregroundColor, ui::Color::redColor());
  small.font = ui::Font::named("Helvetica", 12);  // 12 points is large enough
  login.setSloganAttributes(small);
  EXPECT_EQ(login.sloganAttributes().font, ui::Font::named("Helvetica", 12));
  login.setSloganAttributes(ui::TextAttributes{});
  EXPECT_EQ(login.sloganAttributes().font, ui::Font::system(12));
  EXPECT_EQ(login.sloganText, "");

  korvanet::KQAppearanceWeb web;
  web.setNavTitleAttributes(ui::TextAttributes{});
  EXPECT_EQ(web.navTitleAttributes().foregroundColor, ui::Color::whiteColor());
}

TEST_F(PageDescription, DeviceOrientationIsRequestedByName) {
  KQFCustomModel model;
  model.faceOrientation = 3;
  convert(model).forceDeviceOrientation();
  // Orientation 0 names no direction, so the request follows the status bar, which is set to
  // portrait first. That is the 1 recorded after the explicit 3.
  model.faceOrientation = 0;
  ui::Application::shared().setStatusBarOrientation(ui::kOrientationPortrait);
  convert(model).forceDeviceOrientation();
  EXPECT_EQ(ui::Device::current().orientationRequests(), (std::vector<int>{3, 1}));

  // A device that does not answer the setter is not asked, so the list stays at the two earlier
  // requests.
  ui::Device::current().setAnswersSetOrientation(false);
  convert(model).forceDeviceOrientation();  // skipped
  EXPECT_EQ(ui::Device::current().orientationRequests().size(), 2u);
}

}  // namespace
