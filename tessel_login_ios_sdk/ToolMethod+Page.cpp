// Page utilities of ToolMethod: resource images, blank test, brand lines, carrier terms, text height and
// image helpers used by the aggregator's pages and the page assembly.
#include <cmath>

#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_view.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

namespace ui = platform::ui;
using platform::Value;

// Turns small inputs such as an operator code, a text, a colour or a few image bytes into values
// that pages can show. The functions keep no state between calls, so there is no call order to
// respect. The blank-text overloads settle null themselves and pass real text to the string_view
// version, which the brand line also uses to judge custom entries. Operator codes are compared
// exactly, and an unknown code yields empty text instead of an error. Hosts for the terms
// addresses are read from the settings on every call.
ui::ImagePtr ToolMethodPage::readImageByNameFromBundle(const std::string& name) {
  const std::string bundle = ui::resourceBundlePath(kTesselResourceBundle);
  // A missing bundle gives an image object without content, while a refused name gives a null
  // pointer, so callers have to allow for both.
  if (bundle.empty()) return ui::Image::empty();
  // The name is ours (a resource name), never outside input; still, no path may leave the bundle.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return nullptr;
  return ui::Image::fromFile(bundle + "/" + name);
}

bool ToolMethodPage::isBlankString(std::string_view text) {
  // b and e close in from both ends and stop when they meet, so a text of only spaces ends with b
  // == e and an empty view. Line breaks are not trimmed, so "\n" is not blank.
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  const std::string_view trimmed = text.substr(b, e - b);
  if (trimmed.empty()) return true;
  // The placeholder words are compared with the untrimmed text: "null" is blank, " null " is not.
  return text == "(null)" || text == "<null>" || text == "null";
}

bool ToolMethodPage::isBlankString(const char* text) {
  // The null test has to come first, because building a string_view from a null pointer is
  // undefined.
  return text == nullptr || isBlankString(std::string_view(text));
}

bool ToolMethodPage::isBlankString(const std::optional<std::string>& text) {
  return !text || isBlankString(std::string_view(*text));
}

bool ToolMethodPage::isBlankString(const Value& object) {
  if (object.is_null() || object.is_discarded()) return true;
  // The string is borrowed by reference, so the check makes no copy. Numbers, arrays and objects
  // fall through to false, even an empty object.
  if (object.is_string()) return isBlankString(std::string_view(object.get_ref<const std::string&>()));
  return false;
}

std::string ToolMethodPage::getBrandTextString(const std::optional<std::vector<std::string>>& texts,
                                               std::string_view operatorType, unsigned languageType) {
  // The -1 never reaches the array, since a code that matches no branch returns before the index
  // is used.
  int index = -1;
  const char* zh = nullptr;
  const char* en = nullptr;
  if (operatorType == "KV") {
    index = 0, zh = "Korvanet提供认证服务", en = "Korvanet provides certification services";
  } else if (operatorType == "PJ") {
    index = 1, zh = "Pelunet提供认证服务", en = "Pelunet provides certification services";
  } else if (operatorType == "RZ") {
    index = 2, zh = "Ravisk账号提供认证服务", en = "Ravisk account provides authentication services";
  } else {
    return "";
  }
  // Custom lines count only as a full set of three, and the size test guards the indexing after
  // it. With {"A", "", "C"}, "KV" gives "A", while "PJ" finds a blank entry and falls back to the
  // built-in line.
  if (texts && texts->size() == 3 && !isBlankString((*texts)[static_cast<std::size_t>(index)])) {
    return (*texts)[static_cast<std::size_t>(index)];
  }
  // Language 0 selects Chinese; every other value selects English.
  return languageType == 0 ? zh : en;
}

Value ToolMethodPage::getPrivacyTextUrl(std::string_view operatorType) {
  const std::string host = platform::settings::string(kKorvanetWebHostSetting);
  Value d = Value::object();
  if (operatorType == "KV") {
    d["title"] = "Korvanet认证服务条款";
    d["url"] = host + "/qnta-access/contactKv.html";
  } else if (operatorType == "PJ") {
    d["title"] = "Pelunet认证服务协议";
    d["url"] = host + "/qnta-access/contactPj.html";
  } else if (operatorType == "RZ") {
    d["title"] = "RazotelRavisk账号服务条款";
    d["url"] = host + "/qnta-access/contactRz.html";
  } else {
    // Both keys are set even for an unknown code, so a reader finds the same shape in every case.
    d["title"] = "";
    d["url"] = "";
  }
  return d;
}

std::string ToolMethodPage::carrierTermsPageUrl(std::string_view operatorType) {
  if (operatorType == "RZ") return platform::settings::string(kRazotelTermsHostSetting) + kRazotelTermsPath;
  if (operatorType == "PJ") return platform::settings::string(kPelunetTermsHostSetting) + kPelunetTermsPath;
  return "";
}

double ToolMethodPage::heightOfTextViewString(const std::string& text, const ui::TextAttributes& attributes,
                                              double width, bool isBookMark) {
  std::string shown = text;
  // "&&" works as a switch: without it the text is measured unchanged, including any generic terms
  // name. With isBookMark false, "同意&&运营商服务条款" is measured as "同意《Pelunet统一认证服务条款》".
  if (shown.find("&&") != std::string::npos) {
    shown = ui::replaceAll(shown, "&&", "");
    shown = ui::replaceAll(shown, "运营商服务条款", isBookMark ? "Pelunet统一认证服务条款" : "《Pelunet统一认证服务条款》");
  }
  ui::TextView view(ui::Rect(0, 0, width, 0));
  view.editable = false;
  view.scrollEnabled = false;
  // Zero insets keep the view's own padding out of the measured height.
  view.textContainerInset = {};
  view.setAttributedText(ui::AttributedString(shown, attributes));
  // The width is fixed and the height practically unlimited, so the text wraps at the width and is
  // not cut off. The result is not rounded.
  return view.sizeThatFits({width, ui::kGreatestFiniteMagnitude}).height;
}

bool ToolMethodPage::bangs_screen() { return ui::Application::shared().statusBarFrame().height() > 20; }

ui::ImagePtr ToolMethodPage::createImageWithColor(const ui::Color& color) {
  return ui::Image::withColor(color, {1, 1}, 1);
}

std::optional<std::string> ToolMethodPage::contentTypeForImageData(const std::vector<std::uint8_t>& data) {
  // This guards the read of data[0] below.
  if (data.empty()) return std::nullopt;
  switch (data[0]) {
    case 0xFF: return "image/jpeg";
    case 0x89: return "image/png";
    case 0x47: return "image/gif";
    // 0x49 and 0x4D are the letters "I" and "M", which open the two byte orders of TIFF.
    case 0x49:
    case 0x4D: return "image/tiff";
    default: return std::nullopt;
  }
}

ui::ImagePtr ToolMethodPage::ImageFromGradientColors(const std::vector<ui::Color>& colors, const ui::Rect& frame) {
  if (colors.empty() || frame.isEmpty()) return nullptr;
  // Only the size of the frame is used; its origin has no effect.
  return ui::Image::linearGradient(colors, frame.size);
}

ui::Color ToolMethodPage::rgbColor(std::string_view hex, double alpha) {
  // Reads two digits at an offset and scales them to 0..1. "FF8000" gives 255/255 = 1, 128/255 ≈
  // 0.502 and 0. A leading "#" is not skipped and would shift the pairs, so callers pass bare
  // digits.
  auto pair = [&](std::size_t at) -> double {
    // A short text loses only its missing pairs: "FF80" still gives red and green, with blue 0.
    if (at + 2 > hex.size()) return 0;
    unsigned v = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
      const char c = hex[i];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return 0;
      v = v * 16 + d;
    }
    return v / 255.0;
  };
  return ui::Color::rgb(pair(0), pair(2), pair(4), alpha);
}

std::string ToolMethodPage::getCurrentScreenHAV() {
  const int o = ui::Device::current().orientation();
  if (o == 3 || o == 4) return "horrizontal";
  if (o == 1 || o == 2) return "vertical";
  // Unknown, face-up and face-down orientations all end here.
  return "flat";
}

std::optional<std::string> ToolMethodPage::dictToJson(const Value& object) {
  // An unwritable value gives an empty string, not an empty optional, so callers must test the
  // text itself.
  if (!platform::json::isWritable(object)) return std::string();
  return platform::json::writePretty(object);
}

}  // namespace tessel
