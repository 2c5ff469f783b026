// The host's description of the login page: layout (full screen, centred card or bottom sheet), texts,
// fonts, colours, images, offsets, the privacy sentence with the host's own terms, the second-confirmation
// mode and the language. The host fills one and passes it with every login call; it has no behaviour.
//
// Readers' rule: a number counts as not set when it is exactly 0, an object (string, colour, image,
// array, block) when it holds nothing; flags are taken as they stand. The defaults named below apply to a
// value that is not set; "a / b" gives the full-screen default, then the pop-up one. S is the status bar
// height, Vw the width of the view the element is placed in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"
#include "tessel_login_ios_sdk/PruvacyTermItem.h"

namespace tessel {

class ClickLogConfig {
 public:
  using Text = std::optional<std::string>;
  using Colour = std::optional<platform::ui::Color>;
  using ImagePtr = platform::ui::ImagePtr;
  // The host's own views: called with the page's container view before the aggregator adds its elements.
  using ViewHandler = std::function<void(platform::ui::View&)>;

  // ---- Layout and behaviour ----
  bool logIsPopup = false;               // NO full screen, YES pop-up
  bool isBottom = false;                 // pop-up: bottom sheet instead of a centred card
  float popupScaleW = 0;                 // card width / screen width (0.8)
  float popupScaleH = 0;                 // card height / screen height (0.4 with a tall status bar, else
                                         // 0.46 on a 375-wide screen, else 0.44)
  float popupCornerRadius = 0;           // 10
  float popupAlpha = 0;                  // backdrop of the centred card (0.57; the sheet's is always 0.3)
  unsigned presentDismissDirection = 0;  // 0 bottom, 1 right, 2 top, 3 left
  bool secondPOPUP = false;              // full screen: an unticked login tap asks the host
  long statusBarStyle = 0;
  unsigned tesselLanguageType = 0;       // 0 Chinese, anything else English
  ViewHandler customUIHandler;
  Colour backgroundColor;                // white
  ImagePtr backgroundImage;              // used when its PNG form is a recognised image

  // ---- Navigation bar (full screen) and the back or close button ----
  bool navIsHide = false;
  Colour navBackColor;                   // clear; the bar is S + 44 high
  Text navText;                          // "nav"
  int navTextSize = 0;                   // 18
  bool navFontBold = false;              // "Helvetica-Bold" instead of "Helvetica"
  Text navTextStyle;                     // font name; wins over navFontBold
  Colour navTextColor;                   // black
  bool navReturnHide = false;
  ImagePtr navReturnImg;                 // resource image "shanchu-5"
  float navReturnOffsetX = 0;            // full screen: x (20); pop-up: distance from the card's right edge (30)
  float navReturnOffsetY = 0;            // S + 5 / 10
  float navReturnWidth = 0;              // 30 / 20
  float navReturnHeight = 0;             // 30 / 20
  long navReturnContentMode = 0;

  // ---- Terms page; each falls back to the matching navigation-bar value ----
  Colour navPruvacyBackColor;
  int navPruvacyTextSize = 0;
  Colour navPruvacyTextColor;
  ImagePtr navPruvacyReturnImg;

  // ---- Logo ----
  bool logoIsHiddle = false;
  ImagePtr logoImg;                      // resource image "logozq@3x.png"
  float logoWidth = 0;                   // 160 / 120
  float logoHeight = 0;                  // 45 / 34
  float logoOffsetX = 0;                 // centred
  float logoOffsetY = 0;                 // 145 / 40
  long logoContentMode = 0;

  // ---- Masked number ----
  Colour numberColor;                    // black
  int numberTextSize = 0;                // 20 / 33
  bool numberTextBold = false;
  Text numberTextStyle;
  float numFieldOffsetX = 0;             // shift from the centred position
  float numFieldOffsetY = 0;             // 285 / 100

  // ---- Brand line ----
  std::optional<std::vector<std::string>> brandTextArray;  // "KV", "PJ", "RZ" lines; exactly three entries
  int brandLabelTextSize = 0;            // 12
  Colour brandLabelTextColor;            // black
  bool brandFontBold = false;
  Text brandTextStyle;
  float brandLabelOffsetX = 0;           // centred
  float brandLabelOffsetY = 0;           // 325 / 160

  // ---- Login button ----
  Text logBtnText;                       // "一键登录"
  int logBtnTextSize = 0;                // 16
  Colour logBtnTextColor;                // white
  bool logBtnFontBold = false;
  Text logBtnTextStyle;
  double logBtnOriginL = 0;              // 20; the width is Cw − (L + R) when L is set, else Cw − 40
  double logBtnOriginR = 0;
  float logBtnOffsetY = 0;               // 370 / 190
  float logBtnHeight = 0;                // 40
  std::optional<std::vector<ImagePtr>> logBtnImgs;  // [normal, highlighted, ...]

  // ---- Other-login-way button ----
  bool otherWayLogBtnHidden = false;
  Text otherWayLogBtnText;               // "其它方式登录"
  Colour otherWayLogBtnTextColor;        // light grey
  Text otherWayLogBtnTextStyle;          // "Helvetica"
  int otherWayLogBtnTextSize = 0;        // 15
  float otherWayLogBtnOffsetX = 0;       // 10
  float otherWayLogBtnOffsetY = 0;       // 420 / 230
  float otherWayLogBtnOffWidth = 0;      // Vw − 20
  float otherWayLogBtnOffHeight = 0;     // 40 / 35

  // ---- Privacy checkbox ----
  bool checkedStatus = false;            // ticked when the page opens
  ImagePtr checkedImg;                   // resource image "selectBox"
  ImagePtr uncheckedImg;                 // resource image "unSelectBox"
  float checkedWH = 0;                   // 14

  // ---- Privacy sentence ----
  Text pruvacyBeforText;                 // "登录即同意"
  Text pruvacyLinksText;                 // "与"
  Text pruvacyAfterText;                 // "等条款"
  std::optional<std::vector<PruvacyTermItem>> pruvacyTitleAndUrlArr;
  unsigned defaultPruvacyPosition = 0;   // carrier terms: 0 at the front, 1 after the last host term, else none
  bool pruvacyBookMark = false;          // carrier terms name in "《" "》"
  int pruvacyTextSize = 0;               // 12
  bool pruvacyFontBold = false;
  Text pruvacyTextStyle;
  Colour norTruvacyTextColor;            // black
  Colour pruTruvacyTextColor;            // RGB (226, 65, 95)
  float pruvacyLineSpacing = 0;          // 1.0
  long pruvacyAlignment = 0;             // left
  float pruvacyOffsetL = 0;              // 20
  float pruvacyOffsetR = 0;              // 20
  float pruvacyOffsetY = 0;              // 600 / 300
};

}  // namespace tessel
