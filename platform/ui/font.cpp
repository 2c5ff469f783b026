/*
 * Turns a font name, weight and size into a Pango description string and measures line height from
 * it. The description uses just weight and size with a fixed family list, so a name given to
 * named() affects it only through the weight read from that name. The same string is the cache key
 * in lineHeight().
 */
#include "platform/ui/font.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include <pango/pangocairo.h>

namespace platform::ui {
namespace {

// Noto Sans CJK carries Latin and CJK glyphs (its Latin is close to the phone's system font in width);
// DejaVu Sans fills in symbols it lacks.
constexpr const char* kFamilies = "Noto Sans CJK SC,DejaVu Sans";

FontWeight weightFromName(const std::string& name) {
  std::string n;
  // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
  for (char c : name) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Tested before "bold", which "semibold" contains: "Foo-SemiBold" would otherwise come out as
  // Bold.
  if (n.find("semibold") != std::string::npos || n.find("demibold") != std::string::npos) return FontWeight::Semibold;
  if (n.find("bold") != std::string::npos || n.find("heavy") != std::string::npos ||
      n.find("black") != std::string::npos)
    return FontWeight::Bold;
  if (n.find("medium") != std::string::npos) return FontWeight::Medium;
  if (n.find("light") != std::string::npos || n.find("thin") != std::string::npos) return FontWeight::Light;
  return FontWeight::Regular;
}

// Each word brings its own leading space because it is appended straight to the family list.
const char* weightWord(FontWeight w) {
  switch (w) {
    case FontWeight::Light: return " Light";
    case FontWeight::Medium: return " Medium";
    case FontWeight::Semibold: return " Bold";  // the installed CJK family has no semibold face
    case FontWeight::Bold: return " Bold";
    default: return "";
  }
}

}  // namespace

Font Font::named(const std::string& name, double size) {
  Font f;
  f.name_ = name;
  f.size_ = size > 0 ? size : 17;
  f.weight_ = weightFromName(name);
  f.system_ = false;
  return f;
}

Font Font::system(double size, FontWeight weight) {
  Font f;
  f.size_ = size > 0 ? size : 17;
  f.weight_ = weight;
  f.system_ = true;
  f.name_ = weight == FontWeight::Bold ? ".SFUI-Bold" : weight == FontWeight::Regular ? ".SFUI-Regular" : ".SFUI";
  return f;
}

Font Font::withSize(double size) const {
  Font f = *this;
  // A size of 0 or less keeps the current size, where the factories fall back to 17.
  f.size_ = size > 0 ? size : size_;
  return f;
}

std::string Font::pangoDescription() const {
  char buf[160];
  // Four significant digits, so 13.3333 becomes "13.33px"; the px suffix makes the size absolute
  // instead of points.
  std::snprintf(buf, sizeof buf, "%s%s %.4gpx", kFamilies, weightWord(weight_), size_);
  return buf;
}

double Font::lineHeight() const {
  static std::map<std::string, double> cache;
  std::string key = pangoDescription();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string(key.c_str());
  PangoFontMetrics* m = pango_context_get_metrics(ctx, desc, pango_language_from_string("zh-cn"));
  // Pango reports metrics in 1/PANGO_SCALE units (1024 to one), so a sum of 25600 gives 25 pixels.
  double h = (pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / double(PANGO_SCALE);
  pango_font_metrics_unref(m);
  pango_font_description_free(desc);
  g_object_unref(ctx);
  cache[key] = h;
  return h;
}

}  // namespace platform::ui
