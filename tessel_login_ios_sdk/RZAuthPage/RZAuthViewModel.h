// Everything the aggregator's login pages draw: the masked number, the login button, the privacy
// checkbox and sentence, the card of the pop-up page and the look of the terms page. The page assembly
// fills one per login call from the host's ClickLogConfig; the pages only read it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZPrivacyTermItem.h"

namespace tessel {

// Tags of the views the pages and the assembly's custom area add, so hosts and tests can find them.
enum RZAuthPageTag : long {
  kRZTagNumberLabel = 9001,
  kRZTagAuthButton = 9002,
  kRZTagTermsArea = 9003,
  kRZTagCheckBox = 9004,
  kRZTagTermsTextView = 9005,
  kRZTagPopupCard = 9006,
  kRZTagNavBar = 9101,
  kRZTagNavTitle = 9102,
  kRZTagBackButton = 9103,
  kRZTagLogo = 9104,
  kRZTagBrandLabel = 9105,
  kRZTagOtherLoginButton = 9106,
  kRZTagWebNavBar = 9201,
  kRZTagWebTitle = 9202,
  kRZTagWebBackButton = 9203,
  kRZTagWebView = 9204,
};

struct RZAuthViewModel {
  std::optional<platform::ui::Color> background;  // page or card colour without a usable image
  platform::ui::ImagePtr backgroundImage;         // used when its PNG form is a known image type
  long statusBarStyle = 0;

  std::string phoneNumStr;
  platform::ui::TextAttributes phoneNumAttribute;
  platform::ui::Rect phoneNumRect;
  long phoneNumAlignment = 0;

  std::vector<platform::ui::ImagePtr> authButtonImages;  // [0] normal, [1] disabled, [2] highlighted
  platform::ui::AttributedString authButtonTitle;
  platform::ui::Rect authButtonRect;

  platform::ui::ImagePtr checkedImage, uncheckedImage;
  long checkboxWH = 0;
  bool defaultCheckBoxState = false;

  platform::ui::Rect termsRect;  // privacy area: checkbox plus sentence
  std::string privacyTemplate;
  platform::ui::TextAttributes privacyTermsAttributes;
  std::optional<platform::ui::Color> termTextColor;
  std::optional<platform::ui::Color> termLinkTextColor;
  std::vector<RZPrivacyTermItem> additionalPrivacyTerms;
  bool bookTitleMark = false;
  unsigned languageType = 0;  // 0 Chinese carrier terms name, else English

  // The custom-area block: the page calls it once with its container view.
  std::function<void(platform::ui::View&)> customUIHandler;

  platform::ui::Rect popupRect;  // the card inside the pop-up page's view
  double popupCornerRadius = 0;

  platform::ui::ImagePtr webNaviBackImage;  // terms page
  platform::ui::TextAttributes webTitleAttributes;
  std::optional<platform::ui::Color> webNaviBgColor;
};

}  // namespace tessel
