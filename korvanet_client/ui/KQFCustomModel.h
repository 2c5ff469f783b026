// The caller's description of Korvanet's login page: what it shows, where its elements sit, how it is
// presented and how the terms page looks. The adapter fills it; the client converts it into the
// appearance records the pages read (KQLoginCarrierConfiguration) and keeps the checkbox state in it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace korvanet {

// Called after the page's layout with the page's view and the frames of the number label, the login
// button, the checkbox and the privacy text, so the caller can add its own views.
using KQAuthViewBlock = std::function<void(
    platform::ui::View& authView, platform::ui::Rect numberFrame, platform::ui::Rect loginButtonFrame,
    platform::ui::Rect checkboxFrame, platform::ui::Rect privacyFrame)>;
// Fills the plain loading view it is given (a custom loading overlay).
using KQAuthLoadingViewBlock = std::function<void(platform::ui::View& loadingView)>;

// Every optional number below is a number value: null, or anything that is not a number, means "not set"
// and the default applies. Arrays of numbers are array values.
struct KQFCustomModel {
  std::weak_ptr<platform::ui::ViewController> currentVC;  // presents the page
  KQAuthViewBlock authViewBlock;
  bool presentAnimated = true;
  // Slide direction: 0 from the bottom, 1 from the right, 2 from the top, 3 from the left, other: none.
  unsigned long presentType = 0;
  platform::ui::ImagePtr authPageBackgroundImage;
  KQAuthLoadingViewBlock authLoadingViewBlock;

  std::optional<platform::ui::AttributedString> logBtnText;
  platform::Value logBtnOffsetY;                                  // top edge from the top of the page
  platform::Value logBtnOriginLR;                                 // [left, right] or [both]
  double logBtnHeight = 0;                                        // 40 or less gives 40
  std::optional<std::vector<platform::ui::ImagePtr>> logBtnImgs;  // normal, disabled, highlighted
  platform::Value logBtnOffsetY_B;  // bottom edge from the bottom; wins over logBtnOffsetY

  std::optional<platform::ui::TextAttributes> numberTextAttributes;
  platform::Value numberOffsetX;    // from the centre
  platform::Value numberOffsetY;    // top edge from the top
  platform::Value numberOffsetY_B;  // bottom edge from the bottom, when numberOffsetY is not set

  platform::ui::ImagePtr uncheckedImg;
  platform::ui::ImagePtr checkedImg;
  platform::Value checkboxWH;  // taken from 12 up
  platform::Value checkboxOffsetX;
  platform::Value checkboxOffsetY;
  platform::Value checkboxOffsetY_B;  // only when checkboxOffsetY is not set

  platform::Value appPrivacyOriginLR;  // [left, right]: both must be set to take effect
  // The privacy template: its text holds "&&默认&&" where the carrier's terms name goes; the attributes of
  // its first character style the whole text.
  std::optional<platform::ui::AttributedString> appPrivacyDemo;
  bool privacySymbol = false;  // the carrier's terms name in 《》
  // The caller's own terms names, each carrying its link; they must appear as plain text in the template.
  std::optional<std::vector<platform::ui::AttributedString>> appPrivacy;
  std::optional<platform::ui::Color> privacyColor;
  platform::Value privacyOffsetY;
  bool privacyState = false;         // checked when the page opens; kept current while the page is up
  bool ignorePrivacyState = false;   // the login button works with the box unchecked and the tap is reported
  platform::Value privacyOffsetY_B;  // taken when greater than 0
  bool privacyUncheckAnimation = false;  // shake the privacy text on a tap with the box unchecked

  platform::ui::ImagePtr webNavReturnImg;
  std::optional<platform::ui::TextAttributes> webNavTitleAttrs;
  std::optional<platform::ui::Color> webNavColor;

  bool authWindow = false;  // a centred window
  platform::ui::ModalTransitionStyle modalTransitionStyle = platform::ui::ModalTransitionStyle::CoverVertical;
  double cornerRadius = 0;
  double scaleW = 0;
  double scaleH = 0;
  double authWindowAlpha = 0;
  platform::ui::Size controllerSize;  // bottom sheet size
  platform::ui::StatusBarStyle statusBarStyle = platform::ui::StatusBarStyle::Default;
  int faceOrientation = 0;  // 3 and 4 are the landscape values; 0: the current one, portrait only
  platform::ui::ModalPresentationStyle modalPresentationStyle =
      platform::ui::ModalPresentationStyle::FullScreen;
  // Toast shown on a tap with the box unchecked; a set value also keeps the login button enabled.
  std::optional<std::string> checkTipText;
  unsigned long appLanguageType = 0;  // 0 simplified Chinese, 1 traditional Chinese, 2 English
};
using KQFCustomModelPtr = std::shared_ptr<KQFCustomModel>;

}  // namespace korvanet
