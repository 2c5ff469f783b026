// The mapping from the host's page description to the first carrier's: the common values, then the
// overrides of the two pop-up layouts, then the custom-area builder of the layout.
#include "tessel_login_ios_sdk/KVTessel+Model.h"

#include <cmath>

#include "platform/ui/screen.h"
#include "tessel_login_ios_sdk/ClickLogConfigReaders.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageAssembly.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

namespace ui = platform::ui;
using korvanet::KQFCustomModel;
using platform::Value;
using namespace config_readers;

namespace {

// Chosen once in kvCustomModel. Window and sheet share the pop-up placement defaults and differ in
// size, corners and the custom-area block.
enum class Layout { fullScreen, window, sheet };

// The pop-ups' privacy line starts where the other-login button's default area ends (y 230, 35 high). Lower
// down it would not fit a card of the default height (0.46 x 667 = 306.8 on a 375 x 667 screen): the client
// would then move the text up over the other-login button.
constexpr double kPopupPrivacyOffsetY = 265;

// The aggregator's custom area, with the carrier's terms name left as the client's placeholder.
CarrierPageItems korvanetItems(const std::string& operatorCode, std::function<void()> dismiss,
                               std::function<void()> other) {
  CarrierPageItems items;
  // All four name variants get the same placeholder, so whichever one the sentence builder picks,
  // the placeholder ends up in the text.
  items.termsNameZh = items.termsNameZhMarked = items.termsNameEn = items.termsNameEnMarked = kKVPrivacyPlaceholder;
  items.brandOperatorCode = operatorCode;
  items.dismissAction = std::move(dismiss);
  items.otherLoginAction = std::move(other);
  return items;
}

// The values every layout sets the same way (the pop-ups set them again after their overrides).
void mapPlacement(const ClickLogConfig& c, KQFCustomModel& m, bool popup) {
  m.numberTextAttributes = ui::TextAttributes{};
  m.numberTextAttributes->foregroundColor = orColour(c.numberColor, ui::Color::black());
  m.numberTextAttributes->font =
      fontFor(c.numberTextStyle, c.numberTextBold, orDefault(c.numberTextSize, popup ? 33 : 20));
  m.numberOffsetX = static_cast<double>(c.numFieldOffsetX);
  m.numberOffsetY = orDefault(c.numFieldOffsetY, popup ? 100 : 285);
  m.logBtnOffsetY = orDefault(c.logBtnOffsetY, popup ? 190 : 370);
  m.logBtnOriginLR = Value::array({orDefault(c.logBtnOriginL, 20), orDefault(c.logBtnOriginR, 20)});
  m.logBtnHeight = orDefault(c.logBtnHeight, 40);
  const double box = orDefault(c.checkedWH, 14);
  m.checkboxWH = box;
  m.appPrivacyOriginLR = Value::array({orDefault(c.pruvacyOffsetL, 20) + box, orDefault(c.pruvacyOffsetR, 20)});
  m.privacyOffsetY = orDefault(c.pruvacyOffsetY, popup ? kPopupPrivacyOffsetY : 600);
  m.checkboxOffsetY = m.privacyOffsetY;
  m.checkboxOffsetX = orDefault(c.pruvacyOffsetL, 20);
}

// An image wins over a colour, but only if its PNG data has a recognised type. Otherwise the
// colour is turned into an image, and with neither the result is null.
ui::ImagePtr backgroundImageOf(const ClickLogConfig& c) {
  if (c.backgroundImage && ToolMethod::contentTypeForImageData(c.backgroundImage->pngData())) return c.backgroundImage;
  if (c.backgroundColor) return ToolMethod::createImageWithColor(*c.backgroundColor);
  return nullptr;
}

// Wraps the shared builder in the client's block signature, ignoring the four rectangles. The
// block holds the builder by value, so it can run after this function has returned.
korvanet::KQAuthViewBlock customArea(const ClickLogConfigPtr& config, const CarrierPageItems& items, Layout layout) {
  auto build = customAreaBuilder(config, items, layout != Layout::fullScreen);
  if (layout != Layout::sheet) {
    return [build](ui::View& v, ui::Rect, ui::Rect, ui::Rect, ui::Rect) { build(v); };
  }
  // The fraction is dropped: a radius of 10.6 becomes 10, and 0.5 becomes 0, which leaves square
  // corners.
  const double radius = std::trunc(orDefault(orEmpty(config).popupCornerRadius, 10));
  return [build, radius](ui::View& v, ui::Rect, ui::Rect, ui::Rect, ui::Rect) {
    build(v);
    ui::ShapeMask mask;
    // Only the top corners are rounded. The mask takes the bounds the view has when the block
    // runs, so the view must have its size by then.
    mask.frame = v.bounds();
    mask.path = v.bounds();
    mask.corners = ui::kCornerTopLeft | ui::kCornerTopRight;
    mask.cornerRadii = ui::Size{radius, radius};
    v.layer().mask = mask;
  };
}

}  // namespace

std::string kvPrivacyTemplate(const ClickLogConfig& config) {
  const CarrierPageItems items = korvanetItems("", {}, {});
  std::string sentence = privacySentence(config, items);
  if (sentence.find(kKVPrivacyPlaceholder) != std::string::npos) return sentence;
  // The client shows its own sentence, without the host's terms, in place of one that has no place for the
  // carrier's terms (which its page always shows). Where the host's position leaves them out, they stand at
  // the default position, in front of the host's terms; the host's text and terms stay as they are.
  ClickLogConfig front = config;
  front.defaultPruvacyPosition = 0;
  return privacySentence(front, items);
}

std::shared_ptr<KQFCustomModel> kvCustomModel(const ClickLogConfigPtr& config, const ViewControllerPtr& host,
                                              const std::string& operatorCode, std::function<void()> dismiss,
                                              std::function<void()> other) {
  // A null config is replaced by an empty one, so every reader below gets its defaults. The
  // reference c points into kept, which holds the config until this function returns.
  const ClickLogConfigPtr kept = config ? config : std::make_shared<ClickLogConfig>();
  const ClickLogConfig& c = *kept;
  // isBottom counts only for a pop-up: with logIsPopup false the layout is full screen even if
  // isBottom is set.
  const Layout layout = !c.logIsPopup ? Layout::fullScreen : (c.isBottom ? Layout::sheet : Layout::window);
  // Both actions are moved into items here, so dismiss and other must not be used after this line.
  const CarrierPageItems items = korvanetItems(operatorCode, std::move(dismiss), std::move(other));

  auto m = std::make_shared<KQFCustomModel>();
  m->currentVC = host;
  m->ignorePrivacyState = true;
  m->appLanguageType = c.tesselLanguageType == 0 ? 0 : 2;
  m->statusBarStyle = static_cast<ui::StatusBarStyle>(c.statusBarStyle);
  m->authPageBackgroundImage = backgroundImageOf(c);
  m->authLoadingViewBlock = [](ui::View&) {};
  m->webNavReturnImg = c.navPruvacyReturnImg ? c.navPruvacyReturnImg : orImage(c.navReturnImg, "shanchu-5");
  m->webNavTitleAttrs = ui::TextAttributes{};
  m->webNavTitleAttrs->foregroundColor =
      c.navPruvacyTextColor ? *c.navPruvacyTextColor : orColour(c.navTextColor, ui::Color::black());
  // Two fallbacks are nested: the terms size, then the navigation bar's, then 18. Sizes 0 and 20
  // give 20; 0 and 0 give 18.
  m->webNavTitleAttrs->font = ui::Font::system(orDefault(c.navPruvacyTextSize, orDefault(c.navTextSize, 18)));
  m->webNavColor = c.navPruvacyBackColor ? *c.navPruvacyBackColor : orColour(c.navBackColor, ui::Color::clear());
  m->presentAnimated = true;
  m->modalPresentationStyle = ui::ModalPresentationStyle::Custom;
  const int orientation = ui::Application::shared().statusBarOrientation();
  // Just the two landscape values pass through; any other orientation, upside down included,
  // becomes portrait.
  m->faceOrientation = orientation == ui::kOrientationLandscapeRight || orientation == ui::kOrientationLandscapeLeft
                           ? orientation : ui::kOrientationPortrait;
  // Holds for full screen only, as the pop-up branch below resets it to 0.
  m->presentType = c.presentDismissDirection;

  ui::TextAttributes title;
  title.foregroundColor = orColour(c.logBtnTextColor, ui::Color::whiteColor());
  title.font = fontFor(c.logBtnTextStyle, c.logBtnFontBold, orDefault(c.logBtnTextSize, 16));
  m->logBtnText = ui::AttributedString(orText(c.logBtnText, "一键登录"), title);
  m->logBtnImgs = loginButtonImages(c);
  m->uncheckedImg = orImage(c.uncheckedImg, "unSelectBox");
  m->checkedImg = orImage(c.checkedImg, "selectBox");
  m->privacyState = c.checkedStatus;

  ui::TextAttributes privacy = privacyTextAttributes(c);
  privacy.foregroundColor = orColour(c.norTruvacyTextColor, ui::Color::black());
  m->appPrivacyDemo = ui::AttributedString(kvPrivacyTemplate(c), privacy);
  // Set to an empty list first, so a config without usable terms yields a present but empty list
  // rather than an unset one.
  m->appPrivacy = std::vector<ui::AttributedString>{};
  for (const PruvacyTermItem& item : usableTerms(c)) {
    ui::TextAttributes link;
    link.link = ui::Link::url(*item.pruvacyTermLink);
    m->appPrivacy->emplace_back(*item.pruvacyTermTitle, link);
  }
  m->privacySymbol = c.pruvacyBookMark;
  m->privacyColor = orColour(c.pruTruvacyTextColor, ui::Color::rgb255(226, 65, 95));

  mapPlacement(c, *m, layout != Layout::fullScreen);
  if (layout != Layout::fullScreen) {
    m->modalTransitionStyle = ui::ModalTransitionStyle::CoverVertical;
    m->presentType = 0;
    const double heightFraction = popupGeometry(c).heightFraction;  // popupScaleH, else the screen's default
    if (layout == Layout::window) {
      m->authWindow = true;
      m->authWindowAlpha = orDefault(c.popupAlpha, 0.57);
      m->scaleW = orDefault(c.popupScaleW, 0.8);
      m->scaleH = heightFraction;
      m->cornerRadius = orDefault(c.popupCornerRadius, 10);
    } else {
      const Screen sc = screen();
      // The sheet spans the full width, and popupScaleW is not read for it. On a screen 800 high,
      // a popupScaleH of 0.5 gives a height of 400.
      m->controllerSize = ui::Size{sc.w, sc.h * heightFraction};
    }
  }
  m->authViewBlock = customArea(kept, items, layout);
  return m;
}

}  // namespace tessel
