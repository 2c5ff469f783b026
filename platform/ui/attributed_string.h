// Attributed text: a string in UTF-16 code units (every range and length counts UTF-16 units, as the
// platform's strings do) with text attributes per character: font, colours, paragraph style and link.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"

namespace platform::ui {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// A range of UTF-16 units. "Not found" is {kNotFound, 0}.
struct Range {
  std::size_t location = 0;
  std::size_t length = 0;
  std::size_t end() const { return location + length; }
  bool found() const { return location != kNotFound; }
  bool contains(std::size_t i) const { return found() && i >= location && i < location + length; }
  bool operator==(const Range&) const = default;
};

// Text alignment with the platform's values.
enum class TextAlignment : int { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };
// Line break modes with the platform's values.
enum class LineBreakMode : int {
  WordWrapping = 0, CharWrapping = 1, Clipping = 2, TruncatingHead = 3, TruncatingTail = 4, TruncatingMiddle = 5
};

struct ParagraphStyle {
  TextAlignment alignment = TextAlignment::Natural;
  double lineSpacing = 0;       // extra space between lines
  double paragraphSpacing = 0;  // extra space after a paragraph
  LineBreakMode lineBreakMode = LineBreakMode::WordWrapping;
  double firstLineHeadIndent = 0;
  double headIndent = 0;
  double lineHeightMultiple = 0;  // 0: the font's natural line height
  double minimumLineHeight = 0;
  double maximumLineHeight = 0;
  bool operator==(const ParagraphStyle&) const = default;
};

// A link attribute: the platform accepts a URL or a text; either way a tap reaches the text view's
// delegate as a URL (the text, as it stands).
struct Link {
  std::string value;
  bool isURL = true;
  static Link url(std::string u) { return Link{std::move(u), true}; }
  static Link text(std::string t) { return Link{std::move(t), false}; }
  bool operator==(const Link&) const = default;
};

// The "dictionary of text attributes": an unset member is an absent key.
struct TextAttributes {
  std::optional<Font> font;
  std::optional<Color> foregroundColor;
  std::optional<Color> backgroundColor;
  std::optional<ParagraphStyle> paragraphStyle;
  std::optional<Link> link;
  std::optional<double> kern;
  std::optional<int> underlineStyle;

  bool empty() const;
  // Sets every member that `over` has (the platform's addAttributes).
  void merge(const TextAttributes& over);
  bool operator==(const TextAttributes&) const = default;
};

// UTF-8 <-> UTF-16. Invalid UTF-8 bytes become U+FFFD.
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);
std::size_t utf16Length(std::string_view utf8);
// The first occurrence of `needle` in `haystack` at or after `from`; an empty needle is never found.
Range findFirst(std::u16string_view haystack, std::u16string_view needle, std::size_t from = 0);
Range findFirst(std::string_view haystack, std::string_view needle);  // UTF-8 in, UTF-16 range out
// The UTF-8 text of `range` (UTF-16 units) of `utf8`; the range is clipped to the text.
std::string substringUTF16(std::string_view utf8, Range range);
// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

class AttributedString {
 public:
  AttributedString() = default;
  explicit AttributedString(std::string_view utf8, const TextAttributes& attributes = {});
  static AttributedString fromUTF16(std::u16string text, const TextAttributes& attributes = {});

  std::string string() const;  // UTF-8
  const std::u16string& utf16() const { return text_; }
  std::size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  // The attributes of the unit at `index` (empty past the end); `effective` receives the longest range
  // around it with equal attributes.
  TextAttributes attributesAt(std::size_t index, Range* effective = nullptr) const;
  // Merges `attributes` into every unit of `range` (clipped to the text).
  void addAttributes(const TextAttributes& attributes, Range range);
  void addAttributes(const TextAttributes& attributes) { addAttributes(attributes, {0, length()}); }
  // Replaces the attributes of every unit of `range`.
  void setAttributes(const TextAttributes& attributes, Range range);
  void removeLink(Range range);
  // Replaces `range` by `with` (its attributes come along).
  void replaceCharacters(Range range, const AttributedString& with);
  // Replaces `range` by plain text; the new units take the attributes of the first replaced unit (or of
  // the unit before when the range is empty).
  void replaceCharacters(Range range, std::string_view utf8);
  void append(const AttributedString& other);
  void append(std::string_view utf8, const TextAttributes& attributes = {});
  AttributedString substring(Range range) const;

  // The first occurrence of `needle` (empty: not found).
  Range find(std::string_view needle, std::size_t from = 0) const;

  // Runs of equal attributes, in order, covering the whole text.
  struct Run {
    Range range;
    TextAttributes attributes;
  };
  std::vector<Run> runs() const;
  // Every link with its range, in order.
  std::vector<std::pair<Range, Link>> links() const;

  bool operator==(const AttributedString&) const = default;

 private:
  std::u16string text_;
  std::vector<TextAttributes> attributes_;  // one per UTF-16 unit
};

}  // namespace platform::ui
