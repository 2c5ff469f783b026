// The first carrier's page description made from the host's ClickLogConfig: the three layouts with their
// defaults, the privacy template and the host's links, and the values the mapping converts (language, radius,
// checkbox margins, button images, background).
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "tessel_login_ios_sdk/KVTessel+Model.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthViewModel.h"

namespace {

using namespace page_test;
using korvanet::KQFCustomModel;
using platform::Value;
using tessel::ClickLogConfig;

// Checks the mapping from the host's ClickLogConfig to the Korvanet client's page model without
// running the client. model() does the mapping, and area() runs the model's authViewBlock on a
// bare view, the way to see elements that are not plain fields of the model. The two counters
// record the calls made through the callbacks handed to the mapping.
class KVPageModel : public PageTest {
 protected:
  std::shared_ptr<KQFCustomModel> model(const std::shared_ptr<ClickLogConfig>& config) {
    return tessel::kvCustomModel(config, host, "KV", [this] { ++dismissed; }, [this] { ++others; });
  }
  // The custom area the model's block adds to a page view `width` wide.
  ui::ViewPtr area(const KQFCustomModel& m, double width, double height = 300) {
    auto v = ui::make<ui::View>(ui::Rect(0, 0, width, height));
    // The four empty arguments take the place of what the client would pass along with its page
    // view; the checks here look only at what the block adds to that view.
    m.authViewBlock(*v, {}, {}, {}, {});
    return v;
  }
  // Both add up over a whole test, so a loop over several layouts ends with the sum of its taps.
  int dismissed = 0, others = 0;
};

TEST_F(KVPageModel, ThreeLayoutsWithNothingSet) {
  struct Case {
    const char* name;
    bool popup, bottom;
    double statusBar;
    bool authWindow;
    double alpha, scaleW, scaleH, radius;
    ui::Size controllerSize;
    double numberY, numberSize, buttonY, privacyY;
    ui::Rect close;  // in a page view 300 wide
    bool navBar;
    ui::ModalPresentationStyle style;
  };
  const Case cases[] = {
      {"full screen", false, false, 20, false, 0, 0, 0, 0, {}, 285, 20, 370, 600, {20, 25, 30, 30}, true,
       ui::ModalPresentationStyle::Custom},
      {"centred window", true, false, 20, true, 0.57, 0.8, 0.46, 10, {}, 100, 33, 190, 265, {270, 10, 20, 20}, false,
       ui::ModalPresentationStyle::Custom},
      {"bottom sheet", true, true, 44, false, 0, 0, 0, 0, {375, 667 * 0.4}, 100, 33, 190, 265, {270, 10, 20, 20},
       false, ui::ModalPresentationStyle::Custom},
  };
  for (const Case& c : cases) {
    setUpScreen(375, 667, c.statusBar);
    auto config = std::make_shared<ClickLogConfig>();
    config->logIsPopup = c.popup;
    config->isBottom = c.bottom;
    auto m = model(config);
    EXPECT_EQ(m->currentVC.lock(), host) << c.name;
    EXPECT_TRUE(m->ignorePrivacyState) << c.name;
    EXPECT_TRUE(m->presentAnimated) << c.name;
    EXPECT_EQ(m->modalPresentationStyle, c.style) << c.name;
    EXPECT_EQ(m->faceOrientation, 1) << c.name;
    EXPECT_EQ(m->appLanguageType, 0u) << c.name;
    EXPECT_EQ(m->authWindow, c.authWindow) << c.name;
    EXPECT_DOUBLE_EQ(m->authWindowAlpha, c.alpha) << c.name;
    EXPECT_DOUBLE_EQ(m->scaleW, c.scaleW) << c.name;
    EXPECT_NEAR(m->scaleH, c.scaleH, 1e-6) << c.name;
    EXPECT_DOUBLE_EQ(m->cornerRadius, c.radius) << c.name;
    EXPECT_NEAR(m->controllerSize.width, c.controllerSize.width, 1e-6) << c.name;
    EXPECT_NEAR(m->controllerSize.height, c.controllerSize.height, 1e-4) << c.name;
    EXPECT_EQ(m->numberOffsetY, c.numberY) << c.name;
    EXPECT_EQ(m->numberOffsetX, 0.0) << c.name;
    ASSERT_TRUE(m->numberTextAttributes) << c.name;
    EXPECT_EQ(m->numberTextAttributes->font, ui::Font::named("Helvetica", c.numberSize)) << c.name;
    EXPECT_EQ(m->numberTextAttributes->foregroundColor, ui::Color::black()) << c.name;
    EXPECT_EQ(m->logBtnOffsetY, c.buttonY) << c.name;
    EXPECT_EQ(m->logBtnOriginLR, Value::array({20.0, 20.0})) << c.name;
    EXPECT_DOUBLE_EQ(m->logBtnHeight, 40) << c.name;
    ASSERT_TRUE(m->logBtnText) << c.name;
    EXPECT_EQ(m->logBtnText->string(), "一键登录") << c.name;
    EXPECT_EQ(m->logBtnText->attributesAt(0).font, ui::Font::named("Helvetica", 16)) << c.name;
    EXPECT_EQ(m->logBtnText->attributesAt(0).foregroundColor, ui::Color::whiteColor()) << c.name;
    EXPECT_EQ(m->checkboxWH, 14.0) << c.name;
    EXPECT_EQ(m->checkboxOffsetX, 20.0) << c.name;
    EXPECT_EQ(m->checkboxOffsetY, c.privacyY) << c.name;
    EXPECT_EQ(m->privacyOffsetY, c.privacyY) << c.name;
    EXPECT_EQ(m->appPrivacyOriginLR, Value::array({34.0, 20.0})) << c.name;
    EXPECT_EQ(m->privacyColor, ui::Color::rgb255(226, 65, 95)) << c.name;
    EXPECT_EQ(m->presentType, 0u) << c.name;
    EXPECT_EQ(sourceOf(m->checkedImg), sourceOf(tessel::ToolMethod::readImageByNameFromBundle("selectBox")));

    auto v = area(*m, 300);
    auto* close = byTag(*v, tessel::kRZTagBackButton);
    ASSERT_NE(close, nullptr) << c.name;
    EXPECT_TRUE(ui::nearlyEqual(close->frame(), c.close, 1e-6)) << c.name << ": " << ui::toString(close->frame());
    EXPECT_EQ(byTag(*v, tessel::kRZTagNavBar) != nullptr, c.navBar) << c.name;
    EXPECT_EQ(v->layer().mask.has_value(), c.bottom) << c.name;
    ui::testing::tap(*dynamic_cast<ui::Control*>(close));
    auto* other = byTag<ui::Control>(*v, tessel::kRZTagOtherLoginButton);
    ASSERT_NE(other, nullptr) << c.name;
    ui::testing::tap(*other);
  }
  EXPECT_EQ(dismissed, 3);
  EXPECT_EQ(others, 3);
}

TEST_F(KVPageModel, PrivacyTemplateAndTheHostsLinks) {
  const std::vector<tessel::PruvacyTermItem> two = {{"《A》", "https://a.test/terms"}, {"《B》", "https://b.test/p?x=1"}};
  struct Case {
    const char* name;
    std::optional<std::vector<tessel::PruvacyTermItem>> items;
    unsigned position;
    const char* text;
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, 0, "登录即同意&&默认&&等条款"},
      {"two at 0", two, 0, "登录即同意&&默认&&《A》与《B》等条款"},
      {"two at 1", two, 1, "登录即同意《A》《B》与&&默认&&等条款"},
      // The client's page always shows the carrier's terms: where the position leaves them out, they stand
      // in front (a sentence without their place would be replaced by the client's own, the host's terms lost).
      {"two at 2", two, 2, "登录即同意&&默认&&《A》与《B》等条款"},
      {"two at 7", two, 7, "登录即同意&&默认&&《A》与《B》等条款"},
      {"none at 1", std::nullopt, 1, "登录即同意&&默认&&等条款"},
  };
  for (const Case& c : cases) {
    auto config = std::make_shared<ClickLogConfig>();
    config->pruvacyTitleAndUrlArr = c.items;
    config->defaultPruvacyPosition = c.position;
    auto m = model(config);
    ASSERT_TRUE(m->appPrivacyDemo) << c.name;
    EXPECT_EQ(m->appPrivacyDemo->string(), c.text) << c.name;
    ASSERT_TRUE(m->appPrivacy) << c.name;
    EXPECT_EQ(m->appPrivacy->size(), c.items ? c.items->size() : 0u) << c.name;
  }
  auto config = std::make_shared<ClickLogConfig>();
  config->pruvacyTitleAndUrlArr = two;
  config->pruvacyLinksText = "和";
  config->pruvacyFontBold = true;
  config->pruvacyTextSize = 13;
  config->pruvacyLineSpacing = 4;
  auto m = model(config);
  EXPECT_EQ(m->appPrivacyDemo->string(), "登录即同意&&默认&&《A》和《B》等条款");
  const ui::TextAttributes look = m->appPrivacyDemo->attributesAt(0);
  EXPECT_EQ(look.font, ui::Font::named("Helvetica-Bold", 13));
  EXPECT_EQ(look.foregroundColor, ui::Color::black());
  ASSERT_TRUE(look.paragraphStyle);
  EXPECT_EQ(look.paragraphStyle->lineSpacing, 4);
  EXPECT_EQ(look.paragraphStyle->lineBreakMode, ui::LineBreakMode::WordWrapping);
  ASSERT_EQ(m->appPrivacy->size(), 2u);
  const ui::AttributedString& b = (*m->appPrivacy)[1];
  EXPECT_EQ(b.string(), "《B》");
  ui::TextAttributes onlyLink;
  onlyLink.link = ui::Link::url("https://b.test/p?x=1");
  EXPECT_EQ(b.attributesAt(0), onlyLink);
}

TEST_F(KVPageModel, ConvertedValues) {
  {  // language: 0 stays Chinese, anything else is English (2)
    auto config = std::make_shared<ClickLogConfig>();
    config->tesselLanguageType = 1;
    EXPECT_EQ(model(config)->appLanguageType, 2u);
  }
  {  // the sheet's corners: the radius truncated
    setUpScreen(375, 812, 44);
    auto config = std::make_shared<ClickLogConfig>();
    config->logIsPopup = config->isBottom = true;
    config->popupCornerRadius = 12.7f;
    config->popupScaleH = 0.5f;
    auto m = model(config);
    EXPECT_NEAR(m->controllerSize.height, 406, 1e-4);
    EXPECT_DOUBLE_EQ(m->cornerRadius, 0);
    auto v = area(*m, 375, 406);
    ASSERT_TRUE(v->layer().mask);
    EXPECT_EQ(v->layer().mask->cornerRadii, (ui::Size{12, 12}));
    EXPECT_EQ(v->layer().mask->corners, unsigned(ui::kCornerTopLeft | ui::kCornerTopRight));
    EXPECT_EQ(v->layer().mask->path, v->bounds());
  }
  {  // checkbox side and privacy margins
    auto config = std::make_shared<ClickLogConfig>();
    config->checkedWH = 18;
    config->pruvacyOffsetL = 30;
    auto m = model(config);
    EXPECT_EQ(m->checkboxWH, 18.0);
    EXPECT_EQ(m->checkboxOffsetX, 30.0);
    EXPECT_EQ(m->appPrivacyOriginLR, Value::array({48.0, 20.0}));
  }
  {  // login button images: the first twice
    auto a = ui::Image::withColor(ui::Color::redColor(), {4, 4});
    auto b = ui::Image::withColor(ui::Color::blueColor(), {4, 4});
    auto config = std::make_shared<ClickLogConfig>();
    config->logBtnImgs = std::vector<ui::ImagePtr>{a, b};
    EXPECT_EQ(*model(config)->logBtnImgs, (std::vector<ui::ImagePtr>{a, a, b}));
    config->logBtnImgs = std::vector<ui::ImagePtr>{};
    EXPECT_TRUE(model(config)->logBtnImgs->empty());
  }
  {  // each host value replaces its default
    ui::Application::shared().setStatusBarOrientation(ui::kOrientationLandscapeLeft);
    auto checked = ui::Image::withColor(ui::Color::redColor(), {4, 4});
    auto unchecked = ui::Image::withColor(ui::Color::blueColor(), {4, 4});
    auto config = std::make_shared<ClickLogConfig>();
    config->presentDismissDirection = 3;
    config->pruvacyBookMark = true;
    config->statusBarStyle = 1;
    config->checkedImg = checked;
    config->uncheckedImg = unchecked;
    config->numFieldOffsetX = 12;
    config->pruTruvacyTextColor = ui::Color::blueColor();
    config->checkedStatus = true;
    auto m = model(config);
    EXPECT_EQ(m->presentType, 3u);
    EXPECT_TRUE(m->privacySymbol);
    EXPECT_EQ(m->statusBarStyle, ui::StatusBarStyle::LightContent);
    EXPECT_EQ(m->faceOrientation, ui::kOrientationLandscapeLeft);
    EXPECT_EQ(m->checkedImg, checked);
    EXPECT_EQ(m->uncheckedImg, unchecked);
    EXPECT_EQ(m->numberOffsetX, 12.0);
    EXPECT_EQ(m->privacyColor, ui::Color::blueColor());
    EXPECT_TRUE(m->privacyState);
    config->logIsPopup = true;  // the pop-ups always slide from the bottom
    EXPECT_EQ(model(config)->presentType, 0u);
    ui::Application::shared().setStatusBarOrientation(ui::kOrientationPortraitUpsideDown);
    EXPECT_EQ(model(config)->faceOrientation, ui::kOrientationPortrait) << "only the landscape ones are kept";
    ui::Application::shared().setStatusBarOrientation(ui::kOrientationLandscapeRight);
    EXPECT_EQ(model(config)->faceOrientation, ui::kOrientationLandscapeRight);
    ui::Application::shared().setStatusBarOrientation(ui::kOrientationPortrait);
  }
  {  // the terms page takes the terms values, else the navigation bar's
    auto config = std::make_shared<ClickLogConfig>();
    config->navTextColor = ui::Color::redColor();
    config->navTextSize = 15;
    config->navPruvacyTextSize = 17;
    config->navBackColor = ui::Color::blueColor();
    auto m = model(config);
    EXPECT_EQ(m->webNavTitleAttrs->foregroundColor, ui::Color::redColor());
    EXPECT_EQ(m->webNavTitleAttrs->font, ui::Font::system(17));
    EXPECT_EQ(m->webNavColor, ui::Color::blueColor());
  }
}

// An image that can be used wins over a colour. ui::Image::empty() is a non-null pointer without
// usable content, so testing the pointer alone would not be enough to reach the colour.
TEST_F(KVPageModel, BackgroundPrecedence) {
  auto image = ui::Image::withColor(ui::Color::blueColor(), {10, 10});
  struct Case {
    const char* name;
    ui::ImagePtr image;
    std::optional<ui::Color> colour;
    const char* expect;  // "image", "colour" or "none"
  };
  const Case cases[] = {
      {"image and colour", image, ui::Color::redColor(), "image"},
      {"unreadable image and colour", ui::Image::empty(), ui::Color::redColor(), "colour"},
      {"colour only", nullptr, ui::Color::redColor(), "colour"},
      {"nothing", nullptr, std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    auto config = std::make_shared<ClickLogConfig>();
    config->backgroundImage = c.image;
    config->backgroundColor = c.colour;
    const ui::ImagePtr got = model(config)->authPageBackgroundImage;
    const std::string want = c.expect;
    if (want == "image") {
      EXPECT_EQ(got, image) << c.name;
    } else if (want == "colour") {
      ASSERT_TRUE(got) << c.name;
      // The model field holds only an image, so a plain colour is handed over as a single pixel of
      // that colour.
      EXPECT_EQ(got->size(), (ui::Size{1, 1})) << c.name;
      EXPECT_EQ(got->pixel(0, 0), ui::Color::redColor()) << c.name;
    } else {
      EXPECT_EQ(got, nullptr) << c.name;
    }
  }
}

TEST_F(KVPageModel, TheHostsViewsLieBeneathTheAggregatorsElements) {
  auto config = std::make_shared<ClickLogConfig>();
  config->customUIHandler = [](ui::View& v) {
    auto mine = ui::make<ui::View>(ui::Rect(0, 0, 10, 10));
    mine->setTag(42);
    v.addSubview(mine);
  };
  config->brandTextArray = std::vector<std::string>{"kv line", "pj line", "rz line"};
  auto v = area(*model(config), 375, 667);
  ASSERT_FALSE(v->subviews().empty());
  // The first subview lies lowest, so the host's view being there means its handler ran before the
  // block added its own elements.
  EXPECT_EQ(v->subviews().front()->tag(), 42);
  auto* brand = byTag<ui::Label>(*v, tessel::kRZTagBrandLabel);
  ASSERT_NE(brand, nullptr);
  // The array holds one line per carrier, and this carrier takes the first.
  EXPECT_EQ(brand->text(), "kv line");
}

}  // namespace
