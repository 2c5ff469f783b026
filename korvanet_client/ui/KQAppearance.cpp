/*
 * Supplies the values the pages read, putting a built-in default wherever the caller set nothing
 * usable. Some getters store their default at the first read and others build it anew each time,
 * which decides whether a later change of language shows. The storing getters write mutable
 * members although they are const, so reads of one record from several threads need outside
 * locking.
 */
#include "korvanet_client/ui/KQAppearance.h"

#include "korvanet_client/ui/KQInternalBundleResource.h"
#include "korvanet_client/ui/KQLanguageConfiguration.h"
#include "platform/ui/font.h"

namespace korvanet {

namespace ui = platform::ui;

ui::ImagePtr KQAppearance::topLeftImage() const {
  // Setting a null image brings the default back at the next read.
  if (!topLeftImage_) {
    topLeftImage_ =
        KQInternalImage::korv_navigationIcon(KQInternalBundleResource::imageForName("close@3x.png"));
  }
  return topLeftImage_;
}

KQAppearanceLogin::KQAppearanceLogin()
    : normal_(KQInternalImage::korv_loginBtnNormalImage()),
      disabled_(KQInternalImage::korv_loginBtnDisableImage()),
      highlighted_(KQInternalImage::korv_loginBtnNormalImage()) {}

ui::TextAttributes KQAppearanceLogin::sloganAttributes() const {
  if (!sloganAttributes_) {
    ui::TextAttributes a;
    a.foregroundColor = KQAppearanceHexColor(0xA1A1A1);
    a.font = ui::Font::system(12);
    return a;
  }
  // The correction is made on a copy: a stored 10-point font is returned as system 12 with its
  // colour kept, a 14-point one is returned as it is, and the stored record does not change.
  ui::TextAttributes a = *sloganAttributes_;
  if (!a.font || a.font->pointSize() < 12) a.font = ui::Font::system(12);
  return a;
}

ui::AttributedString KQAppearanceLogin::loginBtnText() const {
  if (loginBtnText_) return *loginBtnText_;
  ui::TextAttributes white;
  white.foregroundColor = ui::Color::whiteColor();
  // textLanguage is virtual, so the auth record answers with appLanguageType. The text is not
  // stored and follows a later language change.
  return ui::AttributedString(KQLanguageConfiguration::loginBtnText(textLanguage()), white);
}

KQAppearanceAuth::KQAppearanceAuth()
    : logoImage(KQInternalImage::korv_logoImage()),
      checked_(KQInternalImage::korv_checkBoxCheckImage()),
      unchecked_(KQInternalImage::korv_checkBoxUnCheckImage()) {
  switchAccountAttributes.foregroundColor = KQAppearanceHexColor(0x0091D8);
  switchAccountAttributes.font = ui::Font::system(15);
}

ui::TextAttributes KQAppearanceAuth::phoneNumberAttributes() const {
  // Just an unset value gets the default; attributes that were set but are empty are returned as
  // they are, unlike in navTitleAttributes.
  if (!phoneNumberAttributes_) {
    ui::TextAttributes a;
    a.foregroundColor = ui::Color::black();
    a.font = ui::Font::boldSystem(20);
    phoneNumberAttributes_ = a;
  }
  return *phoneNumberAttributes_;
}

std::string KQAppearanceAuth::privacyTemplate() const {
  // A template without the placeholder is overwritten, not just skipped. Once a language template
  // with the placeholder is stored, changing appLanguageType has no effect until the template is
  // set again, so set the language before the first read.
  if (!privacyTemplate_ || privacyTemplate_->find(kKQPrivacyPlaceholder) == std::string::npos) {
    privacyTemplate_ = KQLanguageConfiguration::privacyTemplate(appLanguageType);
  }
  return *privacyTemplate_;
}

ui::TextAttributes KQAppearanceAuth::privacyAttributes() const {
  // The text must be checked first, as index 0 needs a character. Just the style is taken from it
  // here, not the words.
  if (appPrivacyDemo && !appPrivacyDemo->empty()) {
    ui::TextAttributes first = appPrivacyDemo->attributesAt(0);
    if (!first.empty()) return first;
  }
  ui::TextAttributes a;
  a.font = ui::Font::system(12);
  ui::ParagraphStyle p;
  p.lineSpacing = 5;
  p.alignment = ui::TextAlignment::Left;
  p.lineBreakMode = ui::LineBreakMode::CharWrapping;
  a.paragraphStyle = p;
  return a;
}

ui::Color KQAppearanceAuth::privacyColor() const {
  if (!privacyColor_) privacyColor_ = KQAppearanceHexColor(0x0091D8);
  return *privacyColor_;
}

ui::TextAttributes KQAppearanceWeb::navTitleAttributes() const {
  // An empty set of attributes counts as unset, so the title does not lose its white colour and
  // font.
  if (navTitleAttributes_ && !navTitleAttributes_->empty()) return *navTitleAttributes_;
  ui::TextAttributes a;
  a.foregroundColor = ui::Color::whiteColor();
  a.font = ui::Font::system(16);
  return a;
}

ui::Color KQAppearanceWeb::webNavColor() const {
  if (!webNavColor_) webNavColor_ = KQAppearanceHexColor(0x007BCE);
  return *webNavColor_;
}

}  // namespace korvanet
