// Page assembly: model mapping, privacy sentence, custom area and presentation of the login pages.
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageAssembly.h"

#include <algorithm>

#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_layout.h"
#include "tessel_login_ios_sdk/ClickLogConfigReaders.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

namespace ui = platform::ui;
using platform::Value;

using namespace config_readers;

namespace {
// Space kept below the pop-up's privacy sentence when it is lifted off the card's lower edge.
constexpr double kPopupTermsBottomInset = 10;
}  // namespace

// ---- Carrier items ------------------------------------------------------------------------------------

const std::string& CarrierPageItems::termsName(bool bookMark, unsigned languageType) const {
  // The result refers to a member of this record and is valid only while the record lives.
  if (languageType == 0) return bookMark ? termsNameZhMarked : termsNameZh;
  return bookMark ? termsNameEnMarked : termsNameEn;
}

CarrierPageItems CarrierPageItems::razotel(const Value& rzPreloginResult, std::function<void()> rzDismiss,
                                           std::function<void()> rzOtherBtn) {
  CarrierPageItems items;
  // The object test comes first because only an object can be asked for a key. If either test
  // fails the number is a null value, and buildAuthViewModel decides what text to show for it.
  items.maskedNumber = rzPreloginResult.is_object() && rzPreloginResult.contains("number")
                           ? rzPreloginResult["number"] : Value();
  // These names must equal, letter for letter, the ones RZAuthPageBase::carrierTermsName builds
  // for the same pageOperatorType. The page finds the carrier's link by searching the sentence for
  // that text, so a name changed in one place alone would appear without its link.
  items.termsNameZh = "Razotel统一认证服务条款";
  items.termsNameZhMarked = "《Razotel统一认证服务条款》";
  items.termsNameEn = "Razotel Ravisk Account Service Terms";
  items.termsNameEnMarked = "《Razotel Ravisk Account Service Terms》";
  items.brandOperatorCode = "RZ";
  items.pageOperatorType = 0;
  items.dismissAction = std::move(rzDismiss);
  items.otherLoginAction = std::move(rzOtherBtn);
  return items;
}

CarrierPageItems CarrierPageItems::pelunet(const Value& pjPreloginResult, std::function<void()> pjDismiss,
                                           std::function<void()> pjOtherBtn) {
  CarrierPageItems items;
  // The number lies one level deeper than in the other carrier's answer, so both levels are
  // checked. A failed check leaves maskedNumber at its default value.
  if (pjPreloginResult.is_object() && pjPreloginResult.contains("resultData")) {
    const Value& data = pjPreloginResult["resultData"];
    if (data.is_object() && data.contains("fakeMobile")) items.maskedNumber = data["fakeMobile"];
  }
  items.termsNameZh = "Pelunet统一认证服务条款";
  items.termsNameZhMarked = "《Pelunet统一认证服务条款》";
  items.termsNameEn = "Pelunet Certification Service Agreement";
  items.termsNameEnMarked = "《Pelunet Certification Service Agreement》";
  items.brandOperatorCode = "PJ";
  items.pageOperatorType = 1;
  items.dismissAction = std::move(pjDismiss);
  items.otherLoginAction = std::move(pjOtherBtn);
  return items;
}

// ---- Geometry and sentence ------------------------------------------------------------------------------

PopupGeometry popupGeometry(const ClickLogConfig& c) {
  const Screen sc = screen();
  PopupGeometry g;
  // The default height depends on the screen. With sc.w 375, sc.h 667, bangs_screen false and no
  // popupScaleH, the fraction is 0.46 and the height 306.82. A bottom sheet then gets the
  // rectangle (0, 360.18, 375, 306.82).
  double defaultFraction = ToolMethod::bangs_screen() ? 0.4 : (sc.w == 375 ? 0.46 : 0.44);
  g.heightFraction = orDefault(c.popupScaleH, defaultFraction);
  const double h = sc.h * g.heightFraction;
  if (c.isBottom) {
    g.width = sc.w;
    g.popupRect = ui::Rect(0, sc.h - h, sc.w, h);
  } else {
    // A card is centred both ways. With the same 375 by 667 screen and the default 0.8, the width
    // is 300, x is 187.5 - 150 = 37.5 and y is 333.5 - 153.41 = 180.09. A bottom sheet ignores
    // popupScaleW.
    g.width = sc.w * orDefault(c.popupScaleW, 0.8);
    g.popupRect = ui::Rect(sc.w / 2 - g.width / 2, sc.h / 2 - h / 2, g.width, h);
  }
  g.cornerRadius = orDefault(c.popupCornerRadius, 10);
  return g;
}

// Joins the opening words, the carrier's terms name N, the host's titles and the closing words.
// For host terms A and B, position 0 gives "登录即同意" N A "与" B "等条款", and position 1 gives "登录即同意" A
// B "与" N "等条款". The joining word stands only before the last name.
std::string privacySentence(const ClickLogConfig& c, const CarrierPageItems& items) {
  const std::string& n = items.termsName(c.pruvacyBookMark, c.tesselLanguageType);
  const std::string joining = orText(c.pruvacyLinksText, "与");
  const std::vector<PruvacyTermItem> terms = usableTerms(c);
  std::string text = orText(c.pruvacyBeforText, "登录即同意");
  if (c.defaultPruvacyPosition == 0) text += n;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    // The dereference relies on usableTerms having dropped the terms without a title.
    const std::string& title = *terms[i].pruvacyTermTitle;
    if (i + 1 < terms.size()) {
      text += title;
    } else if (c.defaultPruvacyPosition == 1) {
      text += title + joining + n;
    } else {
      text += joining + title;
    }
  }
  text += orText(c.pruvacyAfterText, "等条款");
  return text;
}

// ---- Model --------------------------------------------------------------------------------------------

std::shared_ptr<RZAuthViewModel> buildAuthViewModel(const ClickLogConfigPtr& config, const CarrierPageItems& items,
                                                    bool popup) {
  const ClickLogConfig& c = orEmpty(config);
  const Screen sc = screen();
  PopupGeometry geometry;
  if (popup) geometry = popupGeometry(c);
  const double cw = popup ? geometry.width : sc.w;

  auto m = std::make_shared<RZAuthViewModel>();
  m->statusBarStyle = c.statusBarStyle;
  m->background = orColour(c.backgroundColor, ui::Color::whiteColor());
  m->backgroundImage = c.backgroundImage;
  m->languageType = c.tesselLanguageType;

  m->webNaviBackImage = c.navPruvacyReturnImg ? c.navPruvacyReturnImg : orImage(c.navReturnImg, "shanchu-5");
  m->webTitleAttributes.foregroundColor =
      c.navPruvacyTextColor ? *c.navPruvacyTextColor : orColour(c.navTextColor, ui::Color::black());
  m->webTitleAttributes.font = ui::Font::system(orDefault(c.navPruvacyTextSize, orDefault(c.navTextSize, 18)));
  m->webNaviBgColor = c.navPruvacyBackColor ? *c.navPruvacyBackColor : orColour(c.navBackColor, ui::Color::clear());

  m->phoneNumStr = ToolMethod::isBlankString(items.maskedNumber)
                       ? "888****8888"
                       : (items.maskedNumber.is_string() ? items.maskedNumber.get<std::string>()
                                                         : platform::description(items.maskedNumber));
  m->phoneNumAttribute.foregroundColor = orColour(c.numberColor, ui::Color::black());
  m->phoneNumAttribute.font =
      fontFor(c.numberTextStyle, c.numberTextBold, orDefault(c.numberTextSize, popup ? 33 : 20));
  m->phoneNumAlignment = static_cast<long>(ui::TextAlignment::Center);
  const ui::Size number = ui::sizeOfText(m->phoneNumStr, m->phoneNumAttribute);
  m->phoneNumRect = ui::Rect((cw - number.width) / 2 + c.numFieldOffsetX,
                             orDefault(c.numFieldOffsetY, popup ? 100 : 285), number.width, number.height);

  m->authButtonImages = loginButtonImages(c);
  ui::TextAttributes title;
  title.foregroundColor = orColour(c.logBtnTextColor, ui::Color::whiteColor());
  title.font = fontFor(c.logBtnTextStyle, c.logBtnFontBold, orDefault(c.logBtnTextSize, 16));
  m->authButtonTitle = ui::AttributedString(orText(c.logBtnText, "一键登录"), title);
  const double buttonY = orDefault(c.logBtnOffsetY, popup ? 190 : 370);
  const double buttonH = orDefault(c.logBtnHeight, 40);
  // The right margin counts only with a left one.
  m->authButtonRect = c.logBtnOriginL != 0
                          ? ui::Rect(c.logBtnOriginL, buttonY, cw - (c.logBtnOriginL + c.logBtnOriginR), buttonH)
                          : ui::Rect(20, buttonY, cw - 40, buttonH);

  m->checkedImage = orImage(c.checkedImg, "selectBox");
  m->uncheckedImage = orImage(c.uncheckedImg, "unSelectBox");
  m->defaultCheckBoxState = c.checkedStatus;
  m->checkboxWH = static_cast<long>(orDefault(c.checkedWH, 14));

  m->privacyTermsAttributes = privacyTextAttributes(c);
  m->privacyTemplate = privacySentence(c, items);
  for (const PruvacyTermItem& item : usableTerms(c)) {
    m->additionalPrivacyTerms.emplace_back(*item.pruvacyTermTitle, *item.pruvacyTermLink);
  }
  const double l = orDefault(c.pruvacyOffsetL, 20), r = orDefault(c.pruvacyOffsetR, 20);
  const double box = orDefault(c.checkedWH, 14);
  const double termsHeight = ToolMethod::heightOfTextViewString(m->privacyTemplate, m->privacyTermsAttributes,
                                                                cw - l - r - box, c.pruvacyBookMark);
  double termsY = orDefault(c.pruvacyOffsetY, popup ? 300 : 600);
  if (popup && c.pruvacyOffsetY == 0) {
    // At its default height the privacy sentence stays inside a short card (the default card of a 375 x 667
    // screen is 306.82 high): the terms the user agrees to are never cut off by the card's edge.
    termsY = std::max(0.0, std::min(termsY, geometry.popupRect.height() - termsHeight - kPopupTermsBottomInset));
  }
  m->termsRect = ui::Rect(l, termsY, cw - l - r, termsHeight);
  m->termTextColor = orColour(c.norTruvacyTextColor, ui::Color::black());
  m->termLinkTextColor = orColour(c.pruTruvacyTextColor, ui::Color::rgb255(226, 65, 95));
  m->bookTitleMark = c.pruvacyBookMark;

  m->customUIHandler = customAreaBuilder(config, items, popup);
  if (popup) {
    m->popupRect = geometry.popupRect;
    m->popupCornerRadius = geometry.cornerRadius;
  }
  return m;
}

// ---- Custom area ----------------------------------------------------------------------------------------

std::function<void(ui::View&)> customAreaBuilder(const ClickLogConfigPtr& config, const CarrierPageItems& items,
                                                 bool popup) {
  // The builder owns a share of the configuration and a copy of the items. Since the configuration
  // is shared and not copied, changes the host makes before the view loads show in the custom
  // area, but not in the model values already computed from it.
  ClickLogConfigPtr kept = config ? config : std::make_shared<ClickLogConfig>();
  return [kept, items, popup](ui::View& v) {
    const ClickLogConfig& c = *kept;
    const Screen sc = screen();
    const double vw = v.frame().width();
    // The host's views are added first, so the bar, buttons, logo and brand line below lie above
    // them.
    if (c.customUIHandler) c.customUIHandler(v);

    // Only the full-screen page has a bar. It runs from the top edge down to sc.s + 44, while the
    // title takes just the lowest 44 of that height.
    if (!popup && !c.navIsHide) {
      auto bar = ui::make<ui::View>(ui::Rect(0, 0, sc.w, sc.s + 44));
      bar->setTag(kRZTagNavBar);
      bar->setBackgroundColor(orColour(c.navBackColor, ui::Color::clear()));
      v.addSubview(bar);
      auto title = ui::make<ui::Label>(ui::Rect(0, sc.s, sc.w, 44));
      title->setTag(kRZTagNavTitle);
      title->setBackgroundColor(ui::Color::clear());
      title->setText(orText(c.navText, "nav"));
      title->setTextAlignment(ui::TextAlignment::Center);
      title->setTextColor(orColour(c.navTextColor, ui::Color::black()));
      title->setFont(fontFor(c.navTextStyle, c.navFontBold, orDefault(c.navTextSize, 18)));
      v.addSubview(title);
    }

    if (!c.navReturnHide) {
      // A pop-up counts navReturnOffsetX from the card's right edge, the full-screen page from the
      // left. On a card 300 wide the default 30 gives x 270, and the button, 20 wide, ends 10
      // before the edge.
      const double x = popup ? vw - orDefault(c.navReturnOffsetX, 30) : orDefault(c.navReturnOffsetX, 20);
      const double y = orDefault(c.navReturnOffsetY, popup ? 10 : sc.s + 5);
      const double side = popup ? 20 : 30;
      auto back = ui::Button::withType(ui::ButtonType::Custom);
      back->setTag(kRZTagBackButton);
      back->setFrame(ui::Rect(x, y, orDefault(c.navReturnWidth, side), orDefault(c.navReturnHeight, side)));
      back->setImage(orImage(c.navReturnImg, "shanchu-5"), ui::kStateNormal);
      back->imageView().setContentMode(static_cast<ui::ContentMode>(c.navReturnContentMode));
      // An empty action is not attached, since calling an empty std::function throws. The button
      // then shows but does nothing.
      if (items.dismissAction) back->addAction(ui::ControlEvent::TouchUpInside, items.dismissAction);
      v.addSubview(back);
    }

    if (!c.logoIsHiddle) {
      auto logo = ui::make<ui::ImageView>(orImage(c.logoImg, "logozq@3x.png"));
      logo->setTag(kRZTagLogo);
      logo->setContentMode(static_cast<ui::ContentMode>(c.logoContentMode));
      // The size is settled before the frame, because the default x centres the logo by its final
      // width: 300 / 2 - 120 / 2 = 90 on a card 300 wide.
      const double w = orDefault(c.logoWidth, popup ? 120 : 160);
      const double h = orDefault(c.logoHeight, popup ? 34 : 45);
      logo->setFrame(ui::Rect(orDefault(c.logoOffsetX, vw / 2 - w / 2), orDefault(c.logoOffsetY, popup ? 40 : 145),
                              w, h));
      v.addSubview(logo);
    }

    // Text, font and colour must be set before the frame: the measurement below reads them back
    // from the label, and both the size and the centred x come from it.
    auto brand = ui::make<ui::Label>();
    brand->setTag(kRZTagBrandLabel);
    brand->setText(ToolMethod::getBrandTextString(c.brandTextArray, items.brandOperatorCode, c.tesselLanguageType));
    brand->setTextColor(orColour(c.brandLabelTextColor, ui::Color::black()));
    brand->setFont(fontFor(c.brandTextStyle, c.brandFontBold, orDefault(c.brandLabelTextSize, 12)));
    ui::TextAttributes brandLook;
    brandLook.font = brand->font();
    brandLook.foregroundColor = brand->textColor();
    const ui::Size text = ui::sizeOfText(brand->text(), brandLook);
    brand->setFrame(ui::Rect(orDefault(c.brandLabelOffsetX, vw / 2 - text.width / 2),
                             orDefault(c.brandLabelOffsetY, popup ? 160 : 325), text.width, text.height));
    v.addSubview(brand);

    if (!c.otherWayLogBtnHidden) {
      auto other = ui::Button::withType(ui::ButtonType::Custom);
      other->setTag(kRZTagOtherLoginButton);
      // The defaults leave 10 free on each side: on a card 300 wide the button starts at 10 and is
      // 280 wide.
      other->setFrame(ui::Rect(orDefault(c.otherWayLogBtnOffsetX, 10), orDefault(c.otherWayLogBtnOffsetY, popup ? 230 : 420),
                               orDefault(c.otherWayLogBtnOffWidth, vw - 20),
                               orDefault(c.otherWayLogBtnOffHeight, popup ? 35 : 40)));
      other->setTitle(orText(c.otherWayLogBtnText, "其它方式登录"), ui::kStateNormal);
      other->setTitleColor(orColour(c.otherWayLogBtnTextColor, ui::Color::lightGray()), ui::kStateNormal);
      other->titleLabel().setFont(
          ui::Font::named(orText(c.otherWayLogBtnTextStyle, "Helvetica"), orDefault(c.otherWayLogBtnTextSize, 15)));
      if (items.otherLoginAction) other->addAction(ui::ControlEvent::TouchUpInside, items.otherLoginAction);
      v.addSubview(other);
    }
  };
}

// ---- Presentation ---------------------------------------------------------------------------------------

std::shared_ptr<AllScreenController> presentFullScreenAuthPage(
    const ViewControllerPtr& host, const ClickLogConfigPtr& config, const CarrierPageItems& items,
    std::weak_ptr<ui::TransitioningDelegate> transitioningDelegate) {
  auto page = std::make_shared<AllScreenController>();
  // The model and operatorType must be in place before presenting, because viewDidLoad builds the
  // elements from them.
  page->rzAuthModel = buildAuthViewModel(config, items, false);
  page->operatorType = items.pageOperatorType;
  page->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
  // Only a weak reference is passed on, so the caller must keep the delegate alive for as long as
  // slides are to run.
  page->setTransitioningDelegate(std::move(transitioningDelegate));
  if (host) host->presentViewController(page, true);
  return page;
}

std::shared_ptr<PopupController> presentPopupAuthPage(const ViewControllerPtr& host, const ClickLogConfigPtr& config,
                                                      const CarrierPageItems& items) {
  const ClickLogConfig& c = orEmpty(config);
  auto page = std::make_shared<PopupController>();
  page->rzAuthModel = buildAuthViewModel(config, items, true);
  page->operatorType = items.pageOperatorType;
  page->isBottomPop = c.isBottom;
  // In UIKit fashion, asking for the view loads it and runs viewDidLoad, so the model,
  // operatorType and isBottomPop are set above this line. The backdrop is black: a bottom sheet
  // always has an alpha of 0.3, and popupAlpha counts only for a card.
  page->view().setBackgroundColor(ui::Color::white(0, c.isBottom ? 0.3 : orDefault(c.popupAlpha, 0.57)));
  page->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
  page->setModalTransitionStyle(ui::ModalTransitionStyle::CoverVertical);
  if (host) {
    // The completion holds the page weakly, so it does not prolong the page's life and does
    // nothing once the page is gone. isViewLoaded is asked before view(), so that the check itself
    // cannot load a view.
    std::weak_ptr<PopupController> weak = page;
    host->presentViewController(page, true, [weak] {
      auto self = weak.lock();
      if (self && self->isViewLoaded() && self->view().superview()) {
        self->view().superview()->setBackgroundColor(ui::Color::clear());
      }
    });
  }
  return page;
}

}  // namespace tessel
