// How the page builders read a ClickLogConfig: a number of exactly 0 is not set, an object that holds
// nothing is not set, and each unset value takes the builder's default. Shared by the aggregator's page
// assembly and the first carrier's page description. Main thread (the screen readers).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/font.h"
#include "platform/ui/screen.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/TesselTypes.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel::config_readers {

template <typename T>
double orDefault(T value, double fallback) {
  return value == 0 ? fallback : static_cast<double>(value);
}
inline platform::ui::Color orColour(const ClickLogConfig::Colour& c, const platform::ui::Color& fallback) {
  return c ? *c : fallback;
}
inline std::string orText(const ClickLogConfig::Text& t, const char* fallback) {
  return t ? *t : std::string(fallback);
}
// The host's image, else the resource image `resource` of the aggregator's bundle.
inline platform::ui::ImagePtr orImage(const platform::ui::ImagePtr& image, const char* resource) {
  return image ? image : ToolMethod::readImageByNameFromBundle(resource);
}

// The font named `style`, else "Helvetica-Bold" when `bold`, else "Helvetica".
inline platform::ui::Font fontFor(const ClickLogConfig::Text& style, bool bold, double size) {
  if (style) return platform::ui::Font::named(*style, size);
  return platform::ui::Font::named(bold ? "Helvetica-Bold" : "Helvetica", size);
}

inline platform::ui::TextAlignment alignmentOf(long value) {
  return value >= 0 && value <= 4 ? static_cast<platform::ui::TextAlignment>(value)
                                  : platform::ui::TextAlignment::Left;
}

// The privacy text's paragraph and font: the host's line spacing (1), alignment and font (12 points).
inline platform::ui::TextAttributes privacyTextAttributes(const ClickLogConfig& c) {
  platform::ui::ParagraphStyle paragraph;
  paragraph.lineSpacing = orDefault(c.pruvacyLineSpacing, 1.0);
  paragraph.alignment = alignmentOf(c.pruvacyAlignment);
  paragraph.paragraphSpacing = 0;
  paragraph.lineBreakMode = platform::ui::LineBreakMode::WordWrapping;
  paragraph.firstLineHeadIndent = 0;
  platform::ui::TextAttributes attributes;
  attributes.paragraphStyle = paragraph;
  attributes.font = fontFor(c.pruvacyTextStyle, c.pruvacyFontBold, orDefault(c.pruvacyTextSize, 12));
  return attributes;
}

// The main screen's width and height and the status bar's height.
struct Screen {
  double w, h, s;
};
inline Screen screen() {
  const platform::ui::Rect b = platform::ui::Screen::main().bounds();
  return Screen{b.width(), b.height(), platform::ui::Application::shared().statusBarFrame().height()};
}

// The host terms the readers take: both title and address present.
inline std::vector<PruvacyTermItem> usableTerms(const ClickLogConfig& c) {
  std::vector<PruvacyTermItem> out;
  if (!c.pruvacyTitleAndUrlArr) return out;
  for (const PruvacyTermItem& item : *c.pruvacyTitleAndUrlArr) {
    if (item.pruvacyTermTitle && !item.pruvacyTermTitle->empty() && item.pruvacyTermLink &&
        !item.pruvacyTermLink->empty()) {
      out.push_back(item);
    }
  }
  return out;
}

inline const ClickLogConfig& orEmpty(const ClickLogConfigPtr& config) {
  static const ClickLogConfig kEmpty;
  return config ? *config : kEmpty;
}

// The login button's images: the host's first image twice, then its others ([a, b] gives [a, a, b]);
// without the host's array the resource images "loginButton0" twice and "loginButton1".
inline std::vector<platform::ui::ImagePtr> loginButtonImages(const ClickLogConfig& c) {
  std::vector<platform::ui::ImagePtr> out;
  if (c.logBtnImgs) {
    const auto& host = *c.logBtnImgs;
    if (!host.empty()) out.push_back(host.front());
    out.insert(out.end(), host.begin(), host.end());
  } else {
    out = {ToolMethod::readImageByNameFromBundle("loginButton0"), ToolMethod::readImageByNameFromBundle("loginButton0"),
           ToolMethod::readImageByNameFromBundle("loginButton1")};
  }
  return out;
}

}  // namespace tessel::config_readers
