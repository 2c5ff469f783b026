// Login page assembly: the frames, fonts, colours and images of the full-screen page, the centred card
// and the bottom sheet as the page description's defaults and settings give them.
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/text_layout.h"

namespace {

using namespace page_test;
using tessel::ClickLogConfig;
using tessel::ToolMethod;

// One expected element: a name for the failure message, the tag it is found by, and its frame in
// the coordinates of its own superview, which need not be the root.
struct Frame {
  const char* what;
  long tag;
  ui::Rect frame;
};

void expectFrames(ui::View& root, const std::vector<Frame>& table) {
  for (const Frame& f : table) {
    // A missing view ends this helper, since there is no frame to compare, while a wrong frame is
    // reported and the remaining rows are still checked. The ASSERT does not stop the calling
    // test.
    ui::View* v = ui::testing::findByTag(root, f.tag);
    ASSERT_NE(v, nullptr) << f.what << "\n" << ui::testing::dump(root);
    EXPECT_TRUE(ui::nearlyEqual(v->frame(), f.frame, 0.005))
        << f.what << ": " << ui::toString(v->frame()) << " expected " << ui::toString(f.frame);
  }
}

// The height depends on how the text wraps, so it is measured with the template and attributes of
// the model itself instead of being written as a number. The width is that of the sentence alone,
// without the checkbox beside it.
double sentenceHeight(const tessel::RZAuthViewModel& m, double width) {
  return ToolMethod::heightOfTextViewString(m.privacyTemplate, m.privacyTermsAttributes, width, m.bookTitleMark);
}

// Tests reach the page in two ways: through showFullScreen or showPopup when they need views, or
// by calling buildAuthViewModel directly when the computed description is enough.
class PageAssembly : public PageTest {};

TEST_F(PageAssembly, EmptyDescriptionGivesTheDefaultFullScreenPage) {
  auto page = showFullScreen(std::make_shared<ClickLogConfig>());
  ui::View& root = page->view();
  const tessel::RZAuthViewModel& m = *page->rzAuthModel;

  auto* number = byTag<ui::Label>(root, tessel::kRZTagNumberLabel);
  ASSERT_NE(number, nullptr);
  const ui::Rect nf = number->frame();
  EXPECT_DOUBLE_EQ(nf.y(), 285);
  // The label's width follows its text, so the test checks its centre and not its left edge.
  EXPECT_NEAR(nf.midX(), 375.0 / 2, 1e-9);
  EXPECT_EQ(number->text(), "888****8888");
  EXPECT_EQ(m.phoneNumAttribute.font->name(), "Helvetica");
  EXPECT_EQ(m.phoneNumAttribute.font->pointSize(), 20);
  EXPECT_EQ(*m.phoneNumAttribute.foregroundColor, ui::Color::black());

  // With 20 on both sides the button is 375 - 40 = 335 wide. The terms area has the same width,
  // and its sentence gets 335 - 14 = 321. Checkbox and sentence are placed inside that area, so
  // their y is 0. The logo is centred: (375 - 160) / 2 = 107.5.
  expectFrames(root, {{"login button", tessel::kRZTagAuthButton, {20, 370, 335, 40}},
                      {"terms area", tessel::kRZTagTermsArea, {20, 600, 335, sentenceHeight(m, 321)}},
                      {"checkbox", tessel::kRZTagCheckBox, {0, 0, 14, 14}},
                      {"sentence", tessel::kRZTagTermsTextView, {14, 0, 321, sentenceHeight(m, 321)}},
                      {"navigation bar", tessel::kRZTagNavBar, {0, 0, 375, 64}},
                      {"navigation title", tessel::kRZTagNavTitle, {0, 20, 375, 44}},
                      {"back button", tessel::kRZTagBackButton, {20, 25, 30, 30}},
                      {"logo", tessel::kRZTagLogo, {107.5, 145, 160, 45}},
                      {"other login", tessel::kRZTagOtherLoginButton, {10, 420, 355, 40}}});
  // Without this, a measured height of 0 would satisfy the rows above while the sentence is
  // invisible.
  EXPECT_GT(sentenceHeight(m, 321), 0);

  auto* button = byTag<ui::Button>(root, tessel::kRZTagAuthButton);
  EXPECT_EQ(button->attributedTitleForState(ui::kStateNormal)->string(), "一键登录");
  auto titleLook = m.authButtonTitle.attributesAt(0);
  EXPECT_EQ(titleLook.font->name(), "Helvetica");
  EXPECT_EQ(titleLook.font->pointSize(), 16);
  EXPECT_EQ(*titleLook.foregroundColor, ui::Color::whiteColor());
  // Two bundled images fill three entries, the first being used twice. The entry at index 2 is the
  // one shown while the button is pressed.
  ASSERT_EQ(m.authButtonImages.size(), 3u);
  EXPECT_NE(sourceOf(m.authButtonImages[0]).find("loginButton0"), std::string::npos);
  EXPECT_NE(sourceOf(m.authButtonImages[1]).find("loginButton0"), std::string::npos);
  EXPECT_NE(sourceOf(m.authButtonImages[2]).find("loginButton1"), std::string::npos);
  EXPECT_EQ(button->backgroundImageForState(ui::kStateHighlighted), m.authButtonImages[2]);

  auto* box = byTag<ui::Button>(root, tessel::kRZTagCheckBox);
  EXPECT_FALSE(box->isSelected());
  EXPECT_FALSE(page->checkButtonStatus);
  EXPECT_NE(sourceOf(box->imageForState(ui::kStateNormal)).find("unSelectBox"), std::string::npos);
  // The search is case-sensitive: "unSelectBox" has a capital S and does not contain "selectBox",
  // so this cannot pass with the unticked image.
  EXPECT_NE(sourceOf(box->imageForState(ui::kStateSelected)).find("selectBox"), std::string::npos);

  // The carrier's terms stand where the position 0 template puts them, and no host links follow.
  EXPECT_EQ(m.privacyTemplate, "登录即同意Razotel统一认证服务条款等条款");
  EXPECT_EQ(*m.termLinkTextColor, ui::Color::rgb255(226, 65, 95));
  auto* sentence = byTag<ui::TextView>(root, tessel::kRZTagTermsTextView);
  EXPECT_EQ(*sentence->linkTextAttributes().foregroundColor, ui::Color::rgb255(226, 65, 95));

  EXPECT_EQ(*byTag(root, tessel::kRZTagNavBar)->backgroundColor(), ui::Color::clear());
  EXPECT_EQ(byTag<ui::Label>(root, tessel::kRZTagNavTitle)->text(), "nav");
  auto* brand = byTag<ui::Label>(root, tessel::kRZTagBrandLabel);
  EXPECT_EQ(brand->text(), "Ravisk账号提供认证服务");
  EXPECT_DOUBLE_EQ(brand->frame().y(), 325);
  EXPECT_NEAR(brand->frame().midX(), 375.0 / 2, 1e-9);
  EXPECT_EQ(*byTag<ui::Button>(root, tessel::kRZTagOtherLoginButton)->currentTitle(), "其它方式登录");
  EXPECT_EQ(*root.backgroundColor(), ui::Color::whiteColor());
}

TEST_F(PageAssembly, CentredCardWithDefaults) {
  auto page = showPopup(std::make_shared<ClickLogConfig>());
  const tessel::RZAuthViewModel& m = *page->rzAuthModel;
  EXPECT_TRUE(ui::nearlyEqual(m.popupRect, {37.5, 180.09, 300, 306.82}, 0.005)) << ui::toString(m.popupRect);
  EXPECT_EQ(m.popupCornerRadius, 10);
  ASSERT_TRUE(page->view().backgroundColor());
  EXPECT_NEAR(page->view().backgroundColor()->alpha, 0.57, 1e-6);
  ASSERT_TRUE(page->popView->layer().mask);
  EXPECT_EQ(page->popView->layer().mask->corners, unsigned(ui::kCornerAll));
  EXPECT_EQ(page->popView->layer().mask->cornerRadii, (ui::Size{10, 10}));

  ui::View& card = *page->popView;
  EXPECT_EQ(m.phoneNumAttribute.font->pointSize(), 33);
  EXPECT_DOUBLE_EQ(m.phoneNumRect.y(), 100);
  EXPECT_NEAR(m.phoneNumRect.midX(), 150, 1e-9);
  expectFrames(card, {{"login button", tessel::kRZTagAuthButton, {20, 190, 260, 40}},
                      // Lifted off the card's edge: the Part's y of 300 would cut the sentence off.
                      {"terms area", tessel::kRZTagTermsArea,
                       {20, 306.82 - sentenceHeight(m, 246) - 10, 260, sentenceHeight(m, 246)}},
                      {"close button", tessel::kRZTagBackButton, {270, 10, 20, 20}},
                      {"logo", tessel::kRZTagLogo, {90, 40, 120, 34}},
                      {"other login", tessel::kRZTagOtherLoginButton, {10, 230, 280, 35}}});
  EXPECT_EQ(byTag(card, tessel::kRZTagNavBar), nullptr);
  EXPECT_EQ(byTag<ui::Label>(card, tessel::kRZTagBrandLabel)->frame().y(), 160);
  // Once presented, the container behind the backdrop is clear.
  ASSERT_NE(page->view().superview(), nullptr);
  EXPECT_EQ(*page->view().superview()->backgroundColor(), ui::Color::clear());
}

// The default card and sheet: every element lies inside the card, and no two overlap.
TEST_F(PageAssembly, DefaultPopupsCutNothingOffAndOverlapNothing) {
  struct Case {
    const char* name;
    double width, height, statusBar;
    bool bottom;
  } cases[] = {{"card on 375 x 667", 375, 667, 20, false},
               {"sheet on 375 x 667", 375, 667, 20, true},
               {"card on 414 x 736", 414, 736, 20, false},
               {"sheet on 390 x 844", 390, 844, 47, true}};
  for (const Case& c : cases) {
    setUpScreen(c.width, c.height, c.statusBar);
    auto config = std::make_shared<ClickLogConfig>();
    config->logIsPopup = true;
    config->isBottom = c.bottom;
    auto page = showPopup(config, tessel::CarrierPageItems::razotel(platform::Value{{"number", "138****8000"}}));
    ui::View& card = *page->popView;
    const ui::Rect bounds(0, 0, card.frame().width(), card.frame().height());
    std::vector<ui::View*> elements;
    for (const auto& v : card.subviews()) {
      if (v->isHidden()) continue;
      elements.push_back(v.get());
      const ui::Rect f = v->frame();
      EXPECT_TRUE(f.x() >= -0.01 && f.y() >= -0.01 && f.maxX() <= bounds.width() + 0.01 &&
                  f.maxY() <= bounds.height() + 0.01)
          << c.name << ": tag " << v->tag() << " " << ui::toString(f) << " is cut off by the card "
          << ui::toString(bounds);
    }
    EXPECT_GE(elements.size(), 7u) << c.name << "\n" << ui::testing::dump(card);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      for (std::size_t j = i + 1; j < elements.size(); ++j) {
        const ui::Rect a = elements[i]->frame(), b = elements[j]->frame();
        const double w = std::min(a.maxX(), b.maxX()) - std::max(a.x(), b.x());
        const double h = std::min(a.maxY(), b.maxY()) - std::max(a.y(), b.y());
        EXPECT_FALSE(w > 0.01 && h > 0.01) << c.name << ": tags " << elements[i]->tag() << " "
                                           << ui::toString(a) << " and " << elements[j]->tag() << " "
                                           << ui::toString(b) << " overlap";
      }
    }
  }
}

// One screen with host settings and the expected result. A scaleH or alpha of 0 counts as not set,
// and the default for that layout and screen applies.
struct SheetCase {
  // Also used as the test's name by the suite below, so it must be unique and consist of letters
  // and digits.
  const char* name;
  double width, height, statusBar;
  bool bottom;
  float scaleH, alpha;
  double fraction;
  ui::Rect card;
  double backdropAlpha;
};

class PopupGeometry : public PageTest, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(PopupGeometry, CardAndBackdrop) {
  const SheetCase& c = GetParam();
  // Comes before the config is used, since both the geometry and the page are computed from the
  // current screen.
  setUpScreen(c.width, c.height, c.statusBar);
  auto config = std::make_shared<ClickLogConfig>();
  config->logIsPopup = true;
  config->isBottom = c.bottom;
  config->popupScaleH = c.scaleH;
  config->popupAlpha = c.alpha;
  auto page = showPopup(config);
  EXPECT_NEAR(tessel::popupGeometry(*config).heightFraction, c.fraction, 1e-6);
  EXPECT_TRUE(ui::nearlyEqual(page->popView->frame(), c.card, 0.005)) << ui::toString(page->popView->frame());
  EXPECT_NEAR(page->view().backgroundColor()->alpha, c.backdropAlpha, 1e-6);
  if (c.bottom) {
    EXPECT_EQ(page->popView->layer().mask->corners, unsigned(ui::kCornerTopLeft | ui::kCornerTopRight));
    // The sheet is the content width: the login button spans it less the margins.
    EXPECT_DOUBLE_EQ(page->rzAuthModel->authButtonRect.width(), c.width - 40);
  }
}

// In the first row the sheet is 844 * 0.4 = 337.6 high and stands on the lower edge, so y = 844 -
// 337.6 = 506.4; its backdrop is 0.3 although the host asked for 0.9. The centred cards do take
// the host's alpha, 0.2 in the third row. On 414 by 736 the default height is 0.44, giving 323.84.
INSTANTIATE_TEST_SUITE_P(
    Screens, PopupGeometry,
    ::testing::Values(
        SheetCase{"SheetOnTallStatusBar", 390, 844, 47, true, 0, 0.9f, 0.4, {0, 506.4, 390, 337.6}, 0.3},
        SheetCase{"CardOn414", 414, 736, 20, false, 0, 0, 0.44, {41.4, 206.08, 331.2, 323.84}, 0.57},
        SheetCase{"CardOn375", 375, 667, 20, false, 0, 0.2f, 0.46, {37.5, 180.09, 300, 306.82}, 0.2},
        SheetCase{"HostFraction", 375, 667, 20, false, 0.5f, 0, 0.5, {37.5, 166.75, 300, 333.5}, 0.57}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageAssembly, LoginButtonMarginsAndCheckboxSide) {
  struct Case {
    double left, right;
    ui::Rect button;
  };
  // The left margin decides. If it is 0, both sides fall back to 20 and the right value of 30 has
  // no effect: 375 - 40 = 335. If it is set, both values are used as given, so 30 and 0 leave 375
  // - 30 = 345.
  for (const Case& c : {Case{0, 30, {20, 370, 335, 40}}, Case{30, 0, {30, 370, 345, 40}},
                        Case{30, 10, {30, 370, 335, 40}}}) {
    auto config = std::make_shared<ClickLogConfig>();
    config->logBtnOriginL = c.left;
    config->logBtnOriginR = c.right;
    auto m = tessel::buildAuthViewModel(config, tessel::CarrierPageItems::razotel(nullptr), false);
    EXPECT_EQ(m->authButtonRect, c.button) << c.left << "/" << c.right;
  }

  auto config = std::make_shared<ClickLogConfig>();
  config->checkedWH = 18.6f;
  auto page = showFullScreen(config);
  const tessel::RZAuthViewModel& m = *page->rzAuthModel;
  EXPECT_EQ(m.checkboxWH, 18);
  // The box is cut to 18 and the sentence laid out 335 - 18 = 317 wide, but the height is measured
  // with the uncut side, over about 316.4. The cast keeps the float's exact value, which differs
  // slightly from the double 18.6.
  EXPECT_DOUBLE_EQ(m.termsRect.height(), sentenceHeight(m, 375 - 40 - static_cast<double>(18.6f)));
  expectFrames(page->view(), {{"checkbox", tessel::kRZTagCheckBox, {0, 0, 18, 18}},
                              {"sentence", tessel::kRZTagTermsTextView, {18, 0, 317, m.termsRect.height()}}});
}

TEST_F(PageAssembly, HostImagesNumberAndFallbacks) {
  auto a = ui::Image::withColor(ui::Color::redColor());
  auto b = ui::Image::withColor(ui::Color::blueColor());
  auto c = ui::Image::withColor(ui::Color::black());
  struct Case {
    std::vector<ui::ImagePtr> host, model;
  };
  // The first image is put in front once more, whatever the number: one becomes two, three become
  // four. An empty list stays empty.
  for (const Case& k : {Case{{a, b}, {a, a, b}}, Case{{a, b, c}, {a, a, b, c}}, Case{{a}, {a, a}}, Case{{}, {}}}) {
    auto config = std::make_shared<ClickLogConfig>();
    config->logBtnImgs = k.host;
    EXPECT_EQ(tessel::buildAuthViewModel(config, tessel::CarrierPageItems::razotel(nullptr), false)->authButtonImages,
              k.model);
  }
  // A page whose host gave no images at all still shows.
  auto none = std::make_shared<ClickLogConfig>();
  // An empty list is not the same as no list. Left unset, the field gives the bundled images; set
  // but empty, it gives none, and building the button has to cope with that.
  none->logBtnImgs = std::vector<ui::ImagePtr>{};
  auto bare = showFullScreen(none);
  EXPECT_NE(byTag(bare->view(), tessel::kRZTagAuthButton), nullptr);
  // The first page must be gone before the same host presents another. The second on the UI clock
  // lets the dismissal finish.
  host->dismissViewController(false);
  ui::testing::advance(1);

  auto config = std::make_shared<ClickLogConfig>();
  config->navTextColor = ui::Color::redColor();
  config->navTextSize = 22;
  config->brandTextArray = std::vector<std::string>{"a", "b"};
  std::vector<std::string> order;
  config->customUIHandler = [&](ui::View& v) {
    // Records how many subviews exist when the handler is called. The value 0 expected below shows
    // that it runs before the page adds its own elements.
    order.push_back("host:" + std::to_string(v.subviews().size()));
    auto mine = ui::make<ui::View>(ui::Rect(0, 0, 10, 10));
    mine->setTag(4711);
    v.addSubview(mine);
  };
  platform::Value prelogin = {{"number", "138****0000"}};
  auto page = showFullScreen(config, prelogin);
  ui::View& root = page->view();
  const tessel::RZAuthViewModel& m = *page->rzAuthModel;
  EXPECT_EQ(m.phoneNumStr, "138****0000");
  // Only the navigation bar's text settings were given, and the terms page title takes both its
  // colour and its size from them.
  EXPECT_EQ(*m.webTitleAttributes.foregroundColor, ui::Color::redColor());  // terms page title
  EXPECT_EQ(m.webTitleAttributes.font->pointSize(), 22);
  // This carrier's line would be the third of the array. The host gave only two, so the default
  // text is shown and the array is not read past its end.
  EXPECT_EQ(byTag<ui::Label>(root, tessel::kRZTagBrandLabel)->text(), "Ravisk账号提供认证服务");
  // The host's views lie beneath every element of the page.
  EXPECT_EQ(order, std::vector<std::string>{"host:0"});
  EXPECT_EQ(root.subviews().front()->tag(), 4711);
  EXPECT_EQ(*root.backgroundColor(), ui::Color::whiteColor());  // no usable image: the colour
}

TEST_F(PageAssembly, BackgroundImageWhenItIsAnImage) {
  auto config = std::make_shared<ClickLogConfig>();
  config->backgroundColor = ui::Color::redColor();
  config->backgroundImage = ui::Image::withColor(ui::Color::blueColor(), {10, 10});
  auto page = showFullScreen(config);
  // Compares pointers: the layer shows the very image the host supplied, and the colour set beside
  // it does not replace it.
  EXPECT_EQ(page->view().layer().contents, config->backgroundImage);

  host->dismissViewController(false);
  ui::testing::advance(1);
  // The same config is changed and used again, which works because each page is built from the
  // settings as they are when it is shown.
  config->backgroundImage = ui::Image::empty();  // its PNG form is no known image
  auto plain = showFullScreen(config);
  EXPECT_EQ(plain->view().layer().contents, nullptr);
  EXPECT_EQ(*plain->view().backgroundColor(), ui::Color::redColor());
}

TEST_F(PageAssembly, SecondCarrierMaskedNumberAndBrand) {
  // This carrier nests the masked number inside resultData, unlike the flat "number" entry of the
  // earlier test. A value made only of spaces and tabs counts as missing, as the last check shows.
  platform::Value answer = {{"resultCode", 0}, {"resultData", {{"fakeMobile", "186****1234"}}}};
  auto config = std::make_shared<ClickLogConfig>();
  // Language 1 selects the English texts, which is why the brand line below is not the Chinese
  // one.
  config->tesselLanguageType = 1;
  auto page = showPopup(config, tessel::CarrierPageItems::pelunet(answer));
  EXPECT_EQ(page->rzAuthModel->phoneNumStr, "186****1234");
  EXPECT_EQ(page->operatorType, 1);
  EXPECT_EQ(byTag<ui::Label>(*page->popView, tessel::kRZTagBrandLabel)->text(),
            "Pelunet provides certification services");
  // A blank number falls back to the placeholder.
  EXPECT_EQ(tessel::buildAuthViewModel(config, tessel::CarrierPageItems::pelunet({{"resultData", {{"fakeMobile", " \t"}}}}),
                                       true)->phoneNumStr,
            "888****8888");
}

}  // namespace
