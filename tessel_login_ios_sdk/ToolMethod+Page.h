// The page utilities of ToolMethod (blank-text test, terms names and addresses, brand line, ...). They
// belong to the aggregator's pages and are filled in with them (ToolMethod+Page.cpp beside this file).
// ToolMethod derives from ToolMethodPage, so every class operation is reached as ToolMethod::name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

namespace tessel {

// Settings holding the hosts of the carriers' terms pages.
inline constexpr const char* kRazotelTermsHostSetting = "tessel_razotel_terms_host";
inline constexpr const char* kPelunetTermsHostSetting = "tessel_pelunet_terms_host";
inline constexpr const char* kKorvanetWebHostSetting = "tessel_korvanet_web_host";
// Paths of the terms pages on those hosts.
inline constexpr const char* kRazotelTermsPath = "/sdk/agreement/detail.do?hidetop=true";
inline constexpr const char* kPelunetTermsPath = "/html/oauth/protocol2.html";

// The resource bundle of the aggregator's pages.
inline constexpr const char* kTesselResourceBundle = "TesselResource";

class ToolMethodPage {
 public:
  // All main thread (they read the screen, the status bar or measure text), except where said.

  // The image `name` of the resource bundle "TesselResource": nothing for a missing name, an empty
  // image when the bundle is missing.
  static platform::ui::ImagePtr readImageByNameFromBundle(const std::string& name);

  // YES for nothing, null, a text that is empty after trimming spaces and tabs, "(null)", "<null>" and
  // "null". A value that is neither null nor a string is not blank. Any thread.
  static bool isBlankString(const platform::Value& object);
  static bool isBlankString(const std::optional<std::string>& text);
  static bool isBlankString(std::string_view text);
  static bool isBlankString(const std::string& text) { return isBlankString(std::string_view(text)); }
  static bool isBlankString(const char* text);

  // The brand line of `operatorType` ("KV" entry 0, "PJ" 1, "RZ" 2 of a three-entry array when that
  // entry is not blank, else the built-in line in the language); "" for any other code. Any thread.
  static std::string getBrandTextString(const std::optional<std::vector<std::string>>& texts,
                                        std::string_view operatorType, unsigned languageType);

  // {"title", "url"} of a carrier's terms ("KV", "PJ", "RZ"), on the first carrier's web host; both
  // empty for any other code. Any thread.
  static platform::Value getPrivacyTextUrl(std::string_view operatorType);

  // The address the aggregator's pages link a carrier's terms name to: "RZ" the third carrier's terms
  // page, "PJ" the second's (hosts from settings); "" for any other code. Any thread.
  static std::string carrierTermsPageUrl(std::string_view operatorType);

  // The height of `text` in a non-editable, non-scrolling text view of `width` with zero insets. A text
  // holding "&&" loses every "&&" and has "运营商服务条款" replaced by the second carrier's terms name
  // (plain when `isBookMark` is YES, in book-title marks when it is NO).
  static double heightOfTextViewString(const std::string& text, const platform::ui::TextAttributes& attributes,
                                       double width, bool isBookMark);

  // YES when the status bar is taller than 20 points.
  static bool bangs_screen();

  // A 1 × 1 point image of `color` (scale 1).
  static platform::ui::ImagePtr createImageWithColor(const platform::ui::Color& color);

  // "image/jpeg", "image/png", "image/gif" or "image/tiff" by the first byte; nothing otherwise. Any thread.
  static std::optional<std::string> contentTypeForImageData(const std::vector<std::uint8_t>& data);

  // An opaque image of `frame`'s size filled with a left-to-right linear gradient through `colors`;
  // nothing for no colours or an empty frame.
  static platform::ui::ImagePtr ImageFromGradientColors(const std::vector<platform::ui::Color>& colors,
                                                        const platform::ui::Rect& frame);

  // A colour from six hexadecimal digits ("RRGGBB"); a pair that is missing or not hexadecimal counts
  // as 0. Any thread.
  static platform::ui::Color rgbColor(std::string_view hex, double alpha);

  // "horrizontal" for device orientation 3 or 4, "vertical" for 1 or 2, else "flat".
  static std::string getCurrentScreenHAV();

  // Pretty JSON text of `object`; "" when it cannot be written as JSON. Any thread.
  static std::optional<std::string> dictToJson(const platform::Value& object);
};

}  // namespace tessel
