/*
 * Turns a caller's model into the records the login pages read, and picks the carrier's slogan,
 * terms name and terms address. The constructor fixes the carrier's texts, so they exist before a
 * model is converted, and the auth conversion puts the terms name at the head of the privacy list.
 * The auth and web records are made once and updated by later conversions, while the window record
 * is replaced each time. Loosely typed model values pass through small helpers that yield nothing
 * for a wrong type, which leaves the record's present value in place in most spots.
 */
#include "korvanet_client/ui/KQLoginCarrierConfiguration.h"

#include <algorithm>

#include "korvanet_client/ui/KQLanguageConfiguration.h"
#include "platform/foundation/settings.h"
#include "platform/ui/screen.h"

namespace korvanet {

namespace ui = platform::ui;
using platform::Value;

namespace {

// A number value's float value; nothing for anything else.
std::optional<double> number(const Value& v) {
  // The type test comes first because get<double>() needs a number. The trip through float drops
  // precision, so 0.1 comes back as about 0.100000001.
  if (!platform::isNumber(v)) return std::nullopt;
  return static_cast<double>(static_cast<float>(v.get<double>()));
}

// Anything but an array counts as 0 entries, so callers reach front() and back() only when there
// is an element.
std::size_t count(const Value& v) { return platform::isArray(v) ? v.size() : 0; }

}  // namespace

// The terms name takes its language from this argument; converting a model with another
// appLanguageType does not rebuild it.
KQLoginCarrierConfiguration::KQLoginCarrierConfiguration(long carrier, unsigned long languageType)
    : sloganText_(sloganTextForCarrier(carrier)), privacy_(privacyForCarrier(carrier, languageType)) {}

std::string KQLoginCarrierConfiguration::sloganTextForCarrier(long carrier) {
  if (carrier == 2) return "Pelunet提供认证服务";
  if (carrier == 3) return "Razotel提供认证服务";
  return "Korvanet提供认证服务";
}

std::string KQLoginCarrierConfiguration::privacyURLForCarrier(long carrier) {
  const char* path = carrier == 2   ? "/qnta-access/contactPj.html"
                     : carrier == 3 ? "/qnta-access/contactRz.html"
                                    : "/qnta-access/contactKv.html";
  // The setting is read at each call, but privacy_ keeps the address built at construction. The
  // path brings its own leading slash, so the host is expected without a trailing one.
  return platform::settings::string(kKQTermsHostSetting) + path;
}

ui::AttributedString KQLoginCarrierConfiguration::privacyForCarrier(long carrier,
                                                                    unsigned long languageType) {
  const std::string name = carrier == 2   ? KQLanguageConfiguration::privacyForPELU(languageType)
                           : carrier == 3 ? KQLanguageConfiguration::privacyForRAZO(languageType)
                                          : KQLanguageConfiguration::privacyForKORV(languageType);
  ui::TextAttributes link;
  link.link = ui::Link::text(privacyURLForCarrier(carrier));
  return ui::AttributedString(name, link);
}

void KQLoginCarrierConfiguration::setConvertedModel(const KQFCustomModel& model) {
  serializedAuthAppearanceWithModel(model);
  serializeWindowAppearanceWithModel(model);
  serializeWebAppearanceWithModel(model);
}

void KQLoginCarrierConfiguration::serializedAuthAppearanceWithModel(const KQFCustomModel& m) {
  // An existing record is reused: a field below that is assigned only under a condition keeps its
  // value from an earlier conversion when the model gives nothing usable.
  if (!appearanceAuth_) appearanceAuth_ = std::make_shared<KQAppearanceAuth>();
  KQAppearanceAuth& a = *appearanceAuth_;

  a.appLanguageType = m.appLanguageType;
  a.backGroundImage = m.authPageBackgroundImage;
  a.setPhoneNumberAttributes(m.numberTextAttributes);

  if (auto v = number(m.numberOffsetY_B)) a.phoneNumberBottomMargin = *v;
  // Unlike the margin above, both coordinates are written every time; a missing one becomes
  // kKQLengthNotSet and so clears an earlier offset.
  a.phoneNumberOffsetPoint = ui::Point{number(m.numberOffsetX).value_or(kKQLengthNotSet),
                                       number(m.numberOffsetY).value_or(kKQLengthNotSet)};

  if (auto v = number(m.logBtnOffsetY)) a.loginBtnOffsetY = *v;
  if (auto v = number(m.logBtnOffsetY_B)) a.loginBtnBottomMargin = *v;

  const Value& lr = m.logBtnOriginLR;
  // A pair is taken whole or not at all: [20, 30] sets left 20 and right 30, [20, -1] changes
  // neither. Arrays of three or more entries are ignored.
  if (count(lr) == 2) {
    auto l = number(lr.front()), r = number(lr.back());
    if (l && r && *l >= 0 && *r >= 0) {
      a.loginBtnOriginXL = *l;
      a.loginBtnOriginXR = *r;
    }
  } else if (count(lr) == 1) {
    // A single entry serves both sides, so [24] gives 24 left and right.
    if (auto both = number(lr.front()); both && *both >= 0) a.loginBtnOriginXL = a.loginBtnOriginXR = *both;
  }

  a.setLoginBtnText(m.logBtnText);
  // 40 is the least height: 36 becomes 40, 52 stays.
  a.loginBtnHeight = m.logBtnHeight > 40 ? m.logBtnHeight : 40;

  // The order is normal, disabled, highlighted. One image sets only the normal state, two add the
  // disabled one, and from three on the last is the highlighted one, so of four images the third
  // goes unused.
  if (m.logBtnImgs && !m.logBtnImgs->empty()) {
    const auto& images = *m.logBtnImgs;
    a.setLoginBtnNormalImg(images.front());
    if (images.size() == 2) a.setLoginBtnDisabledImg(images.back());
    if (images.size() >= 3) {
      a.setLoginBtnDisabledImg(images[1]);
      a.setLoginBtnHighlightedImg(images.back());
    }
  }

  // A side below 12 is dropped, not raised to 12.
  if (auto v = number(m.checkboxWH); v && *v >= 12) a.checkBoxSideLength = *v;
  if (auto v = number(m.checkboxOffsetX)) a.checkboxOffsetX = *v;
  if (auto v = number(m.checkboxOffsetY)) {
    // The bottom offset counts only when the model has no numeric top offset; with both given, the
    // top one wins.
    a.checkboxOffsetY = *v;
  } else if (auto b = number(m.checkboxOffsetY_B)) {
    a.checkboxOffsetY_B = *b;
  }

  // The carrier's terms come first, ahead of the app's own; code that reads the list by position
  // depends on this.
  std::vector<ui::AttributedString> privacies{privacy_};
  if (m.appPrivacy) privacies.insert(privacies.end(), m.appPrivacy->begin(), m.appPrivacy->end());
  a.privacyState = m.privacyState;
  a.ignorePrivacyState = m.ignorePrivacyState;
  a.appPrivacies = std::move(privacies);
  a.setPrivacyCheckedImg(m.checkedImg);
  a.setPrivacyUncheckedImg(m.uncheckedImg);

  const Value& plr = m.appPrivacyOriginLR;
  // Looser than the button's margins: each side is judged alone, negative values pass, and a
  // single entry sets the left side only.
  if (count(plr) == 2) {
    if (auto l = number(plr.front())) a.privacyOriginXL = *l;
    if (auto r = number(plr.back())) a.privacyOriginXR = *r;
  } else if (count(plr) == 1) {
    if (auto l = number(plr.front())) a.privacyOriginXL = *l;
  }

  a.setPrivacyColor(m.privacyColor);
  a.appPrivacyDemo = m.appPrivacyDemo;
  a.setPrivacyTemplate(m.appPrivacyDemo ? std::optional<std::string>(m.appPrivacyDemo->string())
                                        : std::nullopt);
  a.enableGuillemet = m.privacySymbol;
  a.privacyUncheckAnimation = m.privacyUncheckAnimation;

  if (auto v = number(m.privacyOffsetY_B)) a.privacyBottomMargin = *v;
  if (auto v = number(m.privacyOffsetY)) a.privacyOffsetY = *v;

  a.authViewBlock = m.authViewBlock;
  a.checkTipText = m.checkTipText;
  a.authLoadingViewBlock = m.authLoadingViewBlock;
}

void KQLoginCarrierConfiguration::serializeWindowAppearanceWithModel(const KQFCustomModel& m) {
  // A fresh record lets no value from an earlier model survive. It is stored only once filled, and
  // whoever holds the old pointer keeps the old record.
  auto w = std::make_shared<KQWindowConfiguration>();
  w->direction = m.presentType;
  w->setWindowMode(m.authWindow);
  w->orientation = m.faceOrientation;
  w->setCornerRadius(m.cornerRadius);
  w->setAuthWindowAlpha(m.authWindowAlpha);
  // A zero size means the caller gave none. For orientations 3 and 4 the longer screen side then
  // becomes the width: a 390 by 844 screen gives 844 by 390. Other orientations leave the record's
  // default size.
  if (m.controllerSize == ui::Size{0, 0}) {
    if (m.faceOrientation == 3 || m.faceOrientation == 4) {
      const ui::Size screen = ui::Screen::main().bounds().size;
      w->setControllerSize(
          ui::Size{std::max(screen.width, screen.height), std::min(screen.width, screen.height)});
    }
  } else {
    w->setControllerSize(m.controllerSize);
  }
  w->statusBarStyle = m.statusBarStyle;
  w->setWindowSizeScale(ui::Size{m.scaleW, m.scaleH});
  w->modalTransitionStyle = m.modalTransitionStyle;
  w->modalPresentationStyle = m.modalPresentationStyle;
  windowConfiguration_ = std::move(w);
}

void KQLoginCarrierConfiguration::serializeWebAppearanceWithModel(const KQFCustomModel& m) {
  if (!appearanceWeb_) appearanceWeb_ = std::make_shared<KQAppearanceWeb>();
  appearanceWeb_->setWebNavColor(m.webNavColor);
  appearanceWeb_->setTopLeftImage(m.webNavReturnImg);
  appearanceWeb_->setNavTitleAttributes(m.webNavTitleAttrs);
}

void KQSetDeviceOrientation(int orientation) {
  ui::Device& device = ui::Device::current();
  if (device.respondsToSelector("setOrientation:")) device.performSelector("setOrientation:", orientation);
}

void KQLoginCarrierConfiguration::forceDeviceOrientation() const {
  // Before a window conversion there is no record, which is treated like orientation 0.
  int orientation = windowConfiguration_ ? windowConfiguration_->orientation : 0;
  if (orientation == 0) orientation = ui::Application::shared().statusBarOrientation();
  KQSetDeviceOrientation(orientation);
}

}  // namespace korvanet
