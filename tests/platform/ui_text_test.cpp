// Attributed strings (UTF-16 ranges, search, links) and text measuring with pango.
#include <gtest/gtest.h>

#include "platform/ui/label.h"
#include "platform/ui/testing.h"
#include "platform/ui/text_layout.h"
#include "platform/ui/text_view.h"

namespace ui = platform::ui;

TEST(UiAttributedString, FirstOccurrenceInUtf16Units) {
  struct Case {
    const char* text;
    const char* needle;
    std::size_t location, length;
  };
  const Case cases[] = {
      {"登录即同意《Pelunet统一认证服务条款》等条款", "《Pelunet统一认证服务条款》", 5, 17},
      {"A与B与A", "A", 0, 1},                 // first occurrence only
      {"😀登录", "登录", 2, 2},                // the emoji counts two units
      {"abc", "", ui::kNotFound, 0},           // an empty needle is never found
      {"abc", "x", ui::kNotFound, 0},
      {"", "a", ui::kNotFound, 0},
  };
  for (const auto& c : cases) {
    ui::AttributedString s(c.text);
    EXPECT_EQ(s.find(c.needle), (ui::Range{c.location, c.length})) << c.text << " / " << c.needle;
    EXPECT_EQ(ui::findFirst(c.text, c.needle), (ui::Range{c.location, c.length}));
  }
  EXPECT_EQ(ui::AttributedString("😀登录").length(), 4u);
  EXPECT_EQ(ui::substringUTF16("😀登录", {2, 2}), "登录");
  EXPECT_EQ(ui::toUTF8(ui::toUTF16("混合 text 😀")), "混合 text 😀");
}

TEST(UiAttributedString, AttributesLinksAndReplacement) {
  ui::TextAttributes base;
  base.font = ui::Font::named("Helvetica", 12);
  ui::AttributedString s("登录即同意A与B等条款", base);
  ui::TextAttributes link;
  link.link = ui::Link::text("https://terms.example/a");
  s.addAttributes(link, s.find("A"));
  ui::TextAttributes red;
  red.foregroundColor = ui::Color::rgb255(226, 65, 95);
  s.addAttributes(red);  // merges: the link and the font stay

  auto links = s.links();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].first, (ui::Range{5, 1}));
  EXPECT_EQ(links[0].second.value, "https://terms.example/a");
  auto at = s.attributesAt(5);
  EXPECT_EQ(at.font, base.font);
  EXPECT_EQ(at.foregroundColor, red.foregroundColor);

  // Replacing by plain text keeps the attributes of the first replaced unit.
  s.replaceCharacters(s.find("A"), "甲乙");
  EXPECT_EQ(s.string(), "登录即同意甲乙与B等条款");
  EXPECT_EQ(s.links().front().first, (ui::Range{5, 2}));
  // Out-of-range ranges are clipped, never fatal.
  s.addAttributes(red, {100, 5});
  EXPECT_EQ(s.substring({11, 50}).string(), "款");
}

class UiMeasure : public ::testing::Test {
 protected:
  void SetUp() override { ui::testing::resetEnvironment(); }
};

TEST_F(UiMeasure, LabelSizeToFitIsRealForLatinAndCjk) {
  ui::Label latin, cjk;
  latin.setFont(ui::Font::named("Helvetica", 20));
  latin.setText("888****8888");
  latin.sizeToFit();
  cjk.setFont(ui::Font::named("Helvetica", 16));
  cjk.setText("一键登录");
  cjk.sizeToFit();
  EXPECT_GT(latin.frame().width(), 60);
  EXPECT_LT(latin.frame().width(), 160);
  EXPECT_GT(latin.frame().height(), 18);
  // CJK glyphs are one em wide: four of them at 16 points are about 64 points.
  EXPECT_NEAR(cjk.frame().width(), 64, 2);
  EXPECT_GT(cjk.frame().height(), 16);
  EXPECT_EQ(ui::unknownGlyphCount(ui::AttributedString("登录即同意《Razotel统一认证服务条款》")), 0);

  // Bold is wider than regular for the same text.
  ui::Label bold;
  bold.setFont(ui::Font::named("Helvetica-Bold", 20));
  bold.setText("888****8888");
  bold.sizeToFit();
  EXPECT_TRUE(bold.font().isBold());
  EXPECT_GE(bold.frame().width(), latin.frame().width());
}

TEST_F(UiMeasure, TextViewHeightGrowsWhenTheWidthShrinks) {
  ui::TextAttributes a;
  a.font = ui::Font::named("Helvetica", 12);
  ui::ParagraphStyle ps;
  ps.lineSpacing = 1;
  a.paragraphStyle = ps;
  ui::TextView tv;
  tv.textContainerInset = {};
  tv.setAttributedText(ui::AttributedString("登录即同意Pelunet统一认证服务条款与用户协议和隐私政策等条款", a));
  double oneLine = tv.sizeThatFits({1000, 0}).height;
  double narrow = tv.sizeThatFits({120, 0}).height;
  EXPECT_GT(oneLine, 12);
  EXPECT_GT(narrow, 2.5 * oneLine);
  // The line-fragment padding takes 10 points of the width.
  EXPECT_EQ(tv.textContainerWidth(321), 311);
}
