// Fonts by the platform's names ("Helvetica", "Helvetica-Bold", "PingFangSC-Medium") and the system font.
// Every name maps to an installed family (Noto Sans CJK, which holds Latin and CJK glyphs, with DejaVu Sans
// behind it); the weight comes from the name's suffix or the system font's weight.
#pragma once

#include <string>

namespace platform::ui {

enum class FontWeight { Light, Regular, Medium, Semibold, Bold };

class Font {
 public:
  Font() = default;  // system font, 17 points
  // A font by the platform's name; unknown names still give a font (the regular system family).
  static Font named(const std::string& name, double size);
  static Font system(double size, FontWeight weight = FontWeight::Regular);
  static Font boldSystem(double size) { return system(size, FontWeight::Bold); }

  const std::string& name() const { return name_; }  // the name asked for ("Helvetica-Bold", ".SFUI-Regular")
  double pointSize() const { return size_; }
  FontWeight weight() const { return weight_; }
  bool isBold() const { return weight_ == FontWeight::Bold || weight_ == FontWeight::Semibold; }
  bool isSystem() const { return system_; }
  Font withSize(double size) const;

  // The pango font description string used for measuring and drawing ("Noto Sans CJK SC, DejaVu Sans Bold 16").
  // Sizes are in points; one point is one device-independent pixel.
  std::string pangoDescription() const;
  // Line height as the platform reports it (ascender + descender + leading) for this font.
  double lineHeight() const;

  bool operator==(const Font& o) const {
    return name_ == o.name_ && size_ == o.size_ && weight_ == o.weight_ && system_ == o.system_;
  }

 private:
  std::string name_ = ".SFUI-Regular";
  double size_ = 17;
  FontWeight weight_ = FontWeight::Regular;
  bool system_ = true;
};

}  // namespace platform::ui
