// The appearance records Korvanet's pages read: KQAppearance ← KQAppearanceLogin ← KQAppearanceAuth for
// the login page, KQAppearance ← KQAppearanceWeb for the terms page. They are filled from a
// KQFCustomModel (KQLoginCarrierConfiguration); their getters supply the defaults, so a reader never sees
// an empty value where a default exists. A length that is not set holds kKQLengthNotSet.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvanet_client/ui/KQAppearanceUtility.h"
#include "korvanet_client/ui/KQFCustomModel.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/image.h"

namespace korvanet {

class KQAppearance {
 public:
  virtual ~KQAppearance() = default;

  const std::optional<platform::ui::AttributedString>& attributedTopTitle() const {
    return attributedTopTitle_;
  }
  void setAttributedTopTitle(std::optional<platform::ui::AttributedString> t) {
    attributedTopTitle_ = std::move(t);
  }
  // The stored image, else the bundle's "close@3x.png" as a white icon 20 points high (stored).
  platform::ui::ImagePtr topLeftImage() const;
  void setTopLeftImage(platform::ui::ImagePtr image) { topLeftImage_ = std::move(image); }

 private:
  std::optional<platform::ui::AttributedString> attributedTopTitle_;
  mutable platform::ui::ImagePtr topLeftImage_;
};

class KQAppearanceLogin : public KQAppearance {
 public:
  KQAppearanceLogin();

  std::string sloganText;
  // The stored attributes (system font 12 in place of a missing font or one under 12 points), else
  // 0xA1A1A1 in system font 12.
  platform::ui::TextAttributes sloganAttributes() const;
  void setSloganAttributes(std::optional<platform::ui::TextAttributes> a) {
    sloganAttributes_ = std::move(a);
  }

  // The stored title, else the language's login text in white.
  virtual platform::ui::AttributedString loginBtnText() const;
  void setLoginBtnText(std::optional<platform::ui::AttributedString> t) { loginBtnText_ = std::move(t); }
  const std::optional<platform::ui::AttributedString>& storedLoginBtnText() const { return loginBtnText_; }

  // The setters ignore a null image.
  platform::ui::ImagePtr loginBtnNormalImg() const { return normal_; }
  platform::ui::ImagePtr loginBtnDisabledImg() const { return disabled_; }
  platform::ui::ImagePtr loginBtnHighlightedImg() const { return highlighted_; }
  void setLoginBtnNormalImg(platform::ui::ImagePtr i) {
    if (i) normal_ = std::move(i);
  }
  void setLoginBtnDisabledImg(platform::ui::ImagePtr i) {
    if (i) disabled_ = std::move(i);
  }
  void setLoginBtnHighlightedImg(platform::ui::ImagePtr i) {
    if (i) highlighted_ = std::move(i);
  }

 protected:
  // The language of the built-in texts (the auth record carries it).
  virtual unsigned long textLanguage() const { return 0; }

 private:
  std::optional<platform::ui::TextAttributes> sloganAttributes_;
  std::optional<platform::ui::AttributedString> loginBtnText_;
  platform::ui::ImagePtr normal_, disabled_, highlighted_;
};

class KQAppearanceAuth : public KQAppearanceLogin {
 public:
  KQAppearanceAuth();

  bool logoHidden = false;
  bool switchAccountHidden = false;
  bool privacyState = false;
  bool ignorePrivacyState = false;
  bool enableGuillemet = false;
  bool privacyUncheckAnimation = false;
  KQAuthViewBlock authViewBlock;
  KQAuthLoadingViewBlock authLoadingViewBlock;
  platform::ui::ImagePtr backGroundImage;

  // Carried; the login page shows no logo, slogan or switch-account button.
  double logoOffsetY = 0;
  platform::ui::ImagePtr logoImage;
  platform::ui::Size logoSize;
  double sloganOffsetY = 0;
  double switchAccountOffsetY = 0;
  std::string switchAccountText = "切换账号";
  platform::ui::TextAttributes switchAccountAttributes;

  double loginBtnHeight = 0;
  double loginBtnOffsetY = kKQLengthNotSet;
  double loginBtnBottomMargin = kKQLengthNotSet;
  double loginBtnOriginXL = kKQLengthNotSet;
  double loginBtnOriginXR = kKQLengthNotSet;
  platform::ui::Point phoneNumberOffsetPoint{kKQLengthNotSet, kKQLengthNotSet};
  double phoneNumberBottomMargin = kKQLengthNotSet;
  double checkBoxSideLength = 0;
  double checkboxOffsetX = kKQLengthNotSet;
  double checkboxOffsetY = kKQLengthNotSet;
  double checkboxOffsetY_B = kKQLengthNotSet;
  double privacyOffsetY = kKQLengthNotSet;
  double privacyBottomMargin = kKQLengthNotSet;
  double privacyOriginXL = kKQLengthNotSet;
  double privacyOriginXR = kKQLengthNotSet;

  std::optional<platform::ui::AttributedString> appPrivacyDemo;
  // Carrier terms first, then the caller's.
  std::vector<platform::ui::AttributedString> appPrivacies;
  std::optional<std::string> checkTipText;
  unsigned long appLanguageType = 0;

  // The stored attributes, else black bold system font 20 (stored).
  platform::ui::TextAttributes phoneNumberAttributes() const;
  void setPhoneNumberAttributes(std::optional<platform::ui::TextAttributes> a) {
    phoneNumberAttributes_ = std::move(a);
  }
  // The stored template when it holds "&&默认&&", else the language template (stored).
  std::string privacyTemplate() const;
  void setPrivacyTemplate(std::optional<std::string> t) { privacyTemplate_ = std::move(t); }
  // The attributes of the first character of appPrivacyDemo when it has text and they are not empty,
  // else system font 12 with line spacing 5, left alignment and character wrapping.
  platform::ui::TextAttributes privacyAttributes() const;
  // The stored colour, else 0x0091D8 (stored).
  platform::ui::Color privacyColor() const;
  void setPrivacyColor(std::optional<platform::ui::Color> c) { privacyColor_ = c; }

  // The setters ignore a null image.
  platform::ui::ImagePtr privacyCheckedImg() const { return checked_; }
  platform::ui::ImagePtr privacyUncheckedImg() const { return unchecked_; }
  void setPrivacyCheckedImg(platform::ui::ImagePtr i) {
    if (i) checked_ = std::move(i);
  }
  void setPrivacyUncheckedImg(platform::ui::ImagePtr i) {
    if (i) unchecked_ = std::move(i);
  }

 protected:
  unsigned long textLanguage() const override { return appLanguageType; }

 private:
  mutable std::optional<platform::ui::TextAttributes> phoneNumberAttributes_;
  mutable std::optional<std::string> privacyTemplate_;
  mutable std::optional<platform::ui::Color> privacyColor_;
  platform::ui::ImagePtr checked_, unchecked_;
};

class KQAppearanceWeb : public KQAppearance {
 public:
  // A stored non-empty dictionary, else white system font 16 (not stored).
  platform::ui::TextAttributes navTitleAttributes() const;
  void setNavTitleAttributes(std::optional<platform::ui::TextAttributes> a) {
    navTitleAttributes_ = std::move(a);
  }
  // The stored colour, else 0x007BCE (stored).
  platform::ui::Color webNavColor() const;
  void setWebNavColor(std::optional<platform::ui::Color> c) { webNavColor_ = c; }

 private:
  std::optional<platform::ui::TextAttributes> navTitleAttributes_;
  mutable std::optional<platform::ui::Color> webNavColor_;
};

using KQAppearanceAuthPtr = std::shared_ptr<KQAppearanceAuth>;
using KQAppearanceWebPtr = std::shared_ptr<KQAppearanceWeb>;

}  // namespace korvanet
