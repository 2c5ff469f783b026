// A label: plain or attributed text on one or more lines, measured with pango.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/attributed_string.h"
#include "platform/ui/view.h"

namespace platform::ui {

class Label : public View {
 public:
  Label();
  explicit Label(const Rect& frame);

  // Plain text with the label's font, colour and alignment. Setting it replaces the attributed text.
  std::string text() const;
  void setText(const std::string& text);
  // The attributed text; setting it takes its font, colour and alignment from its first character.
  const AttributedString& attributedText() const { return text_; }
  void setAttributedText(const AttributedString& text);
  bool hasText() const { return !text_.empty(); }

  const Font& font() const { return font_; }
  void setFont(const Font& font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(const Color& color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a);
  int numberOfLines() const { return lines_; }  // 0: as many as needed
  void setNumberOfLines(int n) { lines_ = n; }
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode m) { lineBreak_ = m; }
  bool adjustsFontSizeToFitWidth = false;

  // The text as it is drawn: the attributed text with the label's attributes under it.
  AttributedString displayedText() const;
  // The size of the text: one line, or wrapped within size.width (numberOfLines != 1); sides rounded up.
  Size sizeThatFits(Size size) const override;
  std::string describe() const override;
  std::string typeName() const override { return "Label"; }
  void drawContent(cairo_t* cr, RenderState& state) const override;

 private:
  AttributedString text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  int lines_ = 1;
  LineBreakMode lineBreak_ = LineBreakMode::TruncatingTail;
};

}  // namespace platform::ui
