/*
 * Converts text between UTF-8 and UTF-16 and edits a string that carries attributes for each
 * UTF-16 unit. Text enters and leaves mostly as UTF-8, while searching, slicing and editing count
 * UTF-16 units. The text and the attribute vector run in parallel: an index means the same unit in
 * both, so an edit that changes the length has to change both alike. The editing methods first
 * clip their range to the text, and their loops rely on that instead of checking bounds.
 */
#include "platform/ui/attributed_string.h"

#include <algorithm>

namespace platform::ui {

bool TextAttributes::empty() const {
  return !font && !foregroundColor && !backgroundColor && !paragraphStyle && !link && !kern && !underlineStyle;
}

void TextAttributes::merge(const TextAttributes& o) {
  if (o.font) font = o.font;
  if (o.foregroundColor) foregroundColor = o.foregroundColor;
  if (o.backgroundColor) backgroundColor = o.backgroundColor;
  if (o.paragraphStyle) paragraphStyle = o.paragraphStyle;
  if (o.link) link = o.link;
  if (o.kern) kern = o.kern;
  if (o.underlineStyle) underlineStyle = o.underlineStyle;
}

// Takes one sequence per pass. A bad lead byte or a missing continuation byte uses up one byte and
// gives one U+FFFD, so the cut-off sequence E2 82 gives two.
std::u16string toUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t n = 1;
    auto cont = [&](std::size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && cont(1)) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
      // Overlong forms are refused although their bits decode: C0 80 would give 0, and becomes one
      // U+FFFD for both bytes.
      if (cp < 0x80) cp = 0xFFFD;
    } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
      // Also refuses encoded surrogates, which would otherwise enter the output as half a pair.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      n = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += n;
    if (cp >= 0x10000) {
      // Splits the remaining 20 bits into a pair: U+1F600 leaves 0xF600, whose top ten bits give
      // D83D and low ten bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUTF8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Undoes the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i
      // skips the low half, which would otherwise come out again as U+FFFD.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) { return toUTF16(utf8).size(); }

Range findFirst(std::u16string_view hay, std::u16string_view needle, std::size_t from) {
  if (needle.empty() || from > hay.size()) return {kNotFound, 0};
  auto pos = hay.find(needle, from);
  if (pos == std::u16string_view::npos) return {kNotFound, 0};
  return {pos, needle.size()};
}

Range findFirst(std::string_view hay, std::string_view needle) {
  auto h = toUTF16(hay);
  auto n = toUTF16(needle);
  return findFirst(std::u16string_view(h), std::u16string_view(n), 0);
}

// A range that cuts a surrogate pair in two returns U+FFFD for the half it keeps.
std::string substringUTF16(std::string_view utf8, Range r) {
  auto u = toUTF16(utf8);
  if (!r.found() || r.location >= u.size()) return {};
  return toUTF8(std::u16string_view(u).substr(r.location, std::min(r.length, u.size() - r.location)));
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skips what was just inserted, so a `to` that contains `from` cannot loop forever: replacing
    // a by aa in "aa" gives "aaaa".
    pos += to.size();
  }
  return text;
}

// --- AttributedString ------------------------------------------------------------------------------

AttributedString::AttributedString(std::string_view utf8, const TextAttributes& a)
    : text_(toUTF16(utf8)), attributes_(text_.size(), a) {}

AttributedString AttributedString::fromUTF16(std::u16string text, const TextAttributes& a) {
  AttributedString s;
  // Sized before the move below, after which `text` no longer has a dependable length.
  s.attributes_.assign(text.size(), a);
  s.text_ = std::move(text);
  return s;
}

std::string AttributedString::string() const { return toUTF8(text_); }

namespace {
// A range that is not found or starts at or past the end becomes an empty one at the end.
// Attribute edits then do nothing, but a replacement inserts its text there. Comparing the length
// with what is left avoids an overflow in location + length.
Range clip(Range r, std::size_t length) {
  if (!r.found() || r.location >= length) return {length, 0};
  return {r.location, std::min(r.length, length - r.location)};
}
}  // namespace

TextAttributes AttributedString::attributesAt(std::size_t index, Range* effective) const {
  if (index >= text_.size()) {
    if (effective) *effective = {kNotFound, 0};
    return {};
  }
  const TextAttributes& a = attributes_[index];
  if (effective) {
    // Grows in both directions while neighbours are equal: with attributes A A B and index 1 the
    // result is {0, 2}.
    std::size_t b = index, e = index + 1;
    while (b > 0 && attributes_[b - 1] == a) --b;
    while (e < text_.size() && attributes_[e] == a) ++e;
    *effective = {b, e - b};
  }
  return a;
}

void AttributedString::addAttributes(const TextAttributes& a, Range r) {
  r = clip(r, text_.size());
  for (std::size_t i = r.location; i < r.end(); ++i) attributes_[i].merge(a);
}

void AttributedString::setAttributes(const TextAttributes& a, Range r) {
  r = clip(r, text_.size());
  for (std::size_t i = r.location; i < r.end(); ++i) attributes_[i] = a;
}

void AttributedString::removeLink(Range r) {
  r = clip(r, text_.size());
  for (std::size_t i = r.location; i < r.end(); ++i) attributes_[i].link.reset();
}

void AttributedString::replaceCharacters(Range r, const AttributedString& with) {
  r = clip(r, text_.size());
  text_.replace(r.location, r.length, with.text_);
  // Erase and insert mirror the text replacement above; without them later indexes would read the
  // attributes of other units.
  attributes_.erase(attributes_.begin() + static_cast<long>(r.location),
                    attributes_.begin() + static_cast<long>(r.end()));
  attributes_.insert(attributes_.begin() + static_cast<long>(r.location), with.attributes_.begin(),
                     with.attributes_.end());
}

void AttributedString::replaceCharacters(Range r, std::string_view utf8) {
  r = clip(r, text_.size());
  // Inserting at the very start borrows from the unit that follows; an empty string leaves the
  // attributes unset.
  TextAttributes a;
  if (r.length > 0) a = attributes_[r.location];
  else if (r.location > 0) a = attributes_[r.location - 1];
  else if (!attributes_.empty()) a = attributes_[0];
  replaceCharacters(r, AttributedString(utf8, a));
}

void AttributedString::append(const AttributedString& o) { replaceCharacters({text_.size(), 0}, o); }

void AttributedString::append(std::string_view utf8, const TextAttributes& a) { append(AttributedString(utf8, a)); }

AttributedString AttributedString::substring(Range r) const {
  r = clip(r, text_.size());
  AttributedString s;
  s.text_ = text_.substr(r.location, r.length);
  s.attributes_.assign(attributes_.begin() + static_cast<long>(r.location),
                       attributes_.begin() + static_cast<long>(r.end()));
  return s;
}

Range AttributedString::find(std::string_view needle, std::size_t from) const {
  auto n = toUTF16(needle);
  return findFirst(std::u16string_view(text_), std::u16string_view(n), from);
}

// Compares whole attribute sets, so a change in any member starts a new run: A A B gives {0, 2}
// and {2, 1}.
std::vector<AttributedString::Run> AttributedString::runs() const {
  std::vector<Run> out;
  std::size_t i = 0;
  while (i < text_.size()) {
    std::size_t e = i + 1;
    while (e < text_.size() && attributes_[e] == attributes_[i]) ++e;
    out.push_back({{i, e - i}, attributes_[i]});
    i = e;
  }
  return out;
}

// Compares links alone, so a link stays in one piece across a font change, and adjoining equal
// links come out as one.
std::vector<std::pair<Range, Link>> AttributedString::links() const {
  std::vector<std::pair<Range, Link>> out;
  std::size_t i = 0;
  while (i < text_.size()) {
    if (!attributes_[i].link) {
      ++i;
      continue;
    }
    std::size_t e = i + 1;
    while (e < text_.size() && attributes_[e].link == attributes_[i].link) ++e;
    out.push_back({{i, e - i}, *attributes_[i].link});
    i = e;
  }
  return out;
}

}  // namespace platform::ui
