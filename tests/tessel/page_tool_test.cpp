// Page utilities of ToolMethod: blank test, brand lines, carrier terms, image type sniffing, colours,
// orientation text, JSON text, text height and resource images.
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "platform/foundation/json.h"

namespace {

using namespace page_test;
using tessel::ToolMethod;
using platform::Value;

// Calls ToolMethod's page helpers directly and compares each result with a literal, so no login
// takes place. The first tests run as tables of inputs and expected values. The carrier terms and
// the resource images depend on platform settings, and the orientation and notch checks on the
// shared device and application objects. Those tests therefore change process-wide state first and
// call the helper afterwards, and the order of their lines matters.
TEST(PageTool, BlankStrings) {
  struct Case {
    Value value;
    bool blank;
  };
  // The match is exact: an empty text, spaces and tabs, and the three null spellings count as
  // blank. A newline or "Null" with a capital does not, nor does a value that is not text, such as
  // 0 or an empty object.
  const Case cases[] = {{Value(), true},       {"", true},         {" \t ", true},      {"(null)", true},
                        {"<null>", true},      {"null", true},     {"\n", false},       {" a ", false},
                        {"Null", false},       {Value(0), false},  {Value::object(), false}};
  for (const Case& c : cases) EXPECT_EQ(ToolMethod::isBlankString(c.value), c.blank) << c.value.dump();
  EXPECT_TRUE(ToolMethod::isBlankString(std::optional<std::string>{}));
  EXPECT_TRUE(ToolMethod::isBlankString(static_cast<const char*>(nullptr)));
}

TEST(PageTool, BrandLines) {
  // Custom lines go by position: KV, PJ, RZ. The middle one holds only a space, so PJ falls back
  // to its default.
  const std::vector<std::string> three = {"kv line", " ", "rz line"};
  struct Case {
    std::optional<std::vector<std::string>> texts;
    const char* op;
    unsigned language;
    const char* line;
  };
  // The language picks only among default lines, so "rz line" comes back unchanged for language 1.
  // An unknown operator gives an empty line even when custom texts are there.
  const Case cases[] = {
      {std::nullopt, "KV", 0, "Korvanet提供认证服务"},
      {std::nullopt, "PJ", 1, "Pelunet provides certification services"},
      {std::nullopt, "RZ", 0, "Ravisk账号提供认证服务"},
      {std::nullopt, "RZ", 2, "Ravisk account provides authentication services"},
      {three, "KV", 0, "kv line"},
      {three, "PJ", 0, "Pelunet提供认证服务"},  // blank entry
      {three, "RZ", 1, "rz line"},
      {std::vector<std::string>{"a", "b"}, "KV", 0, "Korvanet提供认证服务"},  // two entries: defaults
      {three, "UN", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolMethod::getBrandTextString(c.texts, c.op, c.language), c.line) << c.op << " " << c.language;
  }
}

TEST(PageTool, CarrierTerms) {
  platform::settings::set(tessel::kKorvanetWebHostSetting, "https://web.example");
  EXPECT_EQ(ToolMethod::getPrivacyTextUrl("KV"),
            (Value{{"title", "Korvanet认证服务条款"}, {"url", "https://web.example/qnta-access/contactKv.html"}}));
  EXPECT_EQ(ToolMethod::getPrivacyTextUrl("PJ")["title"], "Pelunet认证服务协议");
  EXPECT_EQ(ToolMethod::getPrivacyTextUrl("RZ")["url"], "https://web.example/qnta-access/contactRz.html");
  // An unknown operator still gets both keys, with empty texts, so a caller can read them without
  // a null check.
  EXPECT_EQ(ToolMethod::getPrivacyTextUrl("XX"), (Value{{"title", ""}, {"url", ""}}));
  // The page address takes its host from a setting of its own. KV stays empty here although the
  // web host set above is still in place.
  platform::settings::set(tessel::kRazotelTermsHostSetting, "https://rz.example");
  EXPECT_EQ(ToolMethod::carrierTermsPageUrl("RZ"), "https://rz.example/sdk/agreement/detail.do?hidetop=true");
  EXPECT_EQ(ToolMethod::carrierTermsPageUrl("KV"), "");
  // The hosts are process-wide and would leak into later tests. The checks above are EXPECTs, so
  // this line is reached even when one fails.
  platform::settings::reset();
}

TEST(PageTool, ImageTypesColoursAndJson) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> type;
  };
  // One byte is enough for a TIFF answer, and empty data gives no type.
  const Case cases[] = {{{0x47, 0x49, 0x46}, "image/gif"}, {{0xFF, 0xD8}, "image/jpeg"}, {{0x89, 0x50}, "image/png"},
                        {{0x49}, "image/tiff"},           {{0x4D}, "image/tiff"},       {{0x00}, std::nullopt},
                        {{}, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ToolMethod::contentTypeForImageData(c.bytes), c.type);
  EXPECT_EQ(ToolMethod::contentTypeForImageData(ToolMethod::createImageWithColor(ui::Color::redColor())->pngData()),
            "image/png");

  // Each pair of hex digits is one channel: E2 is 14 * 16 + 2 = 226, 41 is 65 and 5F is 95. In
  // "zz41" only the second pair counts, which leaves 0, 65, 0.
  EXPECT_EQ(ToolMethod::rgbColor("E2415F", 0.5), ui::Color::rgb255(226, 65, 95, 0.5));
  EXPECT_EQ(ToolMethod::rgbColor("zz41", 1), ui::Color::rgb255(0, 65, 0));  // bad or missing pairs count 0

  auto one = ToolMethod::createImageWithColor(ui::Color::blueColor());
  EXPECT_EQ(one->size(), (ui::Size{1, 1}));
  EXPECT_EQ(one->scale(), 1);
  auto gradient = ToolMethod::ImageFromGradientColors({ui::Color::redColor(), ui::Color::blueColor()}, {0, 0, 100, 10});
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->size(), (ui::Size{100, 10}));
  // Sampling the first and last columns shows that the colours run from left to right. The 0.9
  // leaves room for blending inside the edge pixels.
  EXPECT_GT(gradient->pixel(0, 5).red, 0.9);
  EXPECT_GT(gradient->pixel(99, 5).blue, 0.9);
  EXPECT_EQ(ToolMethod::ImageFromGradientColors({}, {0, 0, 10, 10}), nullptr);

  EXPECT_EQ(ToolMethod::dictToJson(Value{{"a", 1}}), platform::json::writePretty(Value{{"a", 1}}));
  // Binary data has no JSON form, and the answer is an empty text.
  EXPECT_EQ(ToolMethod::dictToJson(Value::binary({1, 2})), std::string());
}

class PageToolScreen : public PageTest {};

TEST_F(PageToolScreen, OrientationStatusBarTextHeightAndResources) {
  // Values other than 1 to 4 fall to "flat", 0 included.
  const std::pair<int, const char*> orientations[] = {{1, "vertical"}, {2, "vertical"}, {3, "horrizontal"},
                                                      {4, "horrizontal"}, {5, "flat"}, {0, "flat"}};
  for (auto [o, text] : orientations) {
    ui::Device::current().setOrientationForTesting(o);
    EXPECT_EQ(ToolMethod::getCurrentScreenHAV(), text);
  }
  // This has to come before the height is set to 47, because the answer follows the status bar's
  // height.
  EXPECT_FALSE(ToolMethod::bangs_screen());
  ui::Application::shared().setStatusBarHeight(47);
  EXPECT_TRUE(ToolMethod::bangs_screen());

  ui::TextAttributes look;
  look.font = ui::Font::named("Helvetica", 12);
  const double plain = ToolMethod::heightOfTextViewString("登录即同意Pelunet统一认证服务条款", look, 200, true);
  EXPECT_GT(plain, 0);
  // "&&" goes, the placeholder becomes the second carrier's name; the longer marked form needs more room.
  EXPECT_DOUBLE_EQ(ToolMethod::heightOfTextViewString("登录即同意&&运营商服务条款&&", look, 200, true), plain);
  // Greater or equal, since a few more characters need not start another line.
  EXPECT_GE(ToolMethod::heightOfTextViewString(std::string(40, 'a') + "&&运营商服务条款", look, 120, false),
            ToolMethod::heightOfTextViewString(std::string(40, 'a') + "Pelunet统一认证服务条款", look, 120, true));
  // The 200 letters hold no space, so the text must break inside a word to grow past two lines'
  // height.
  EXPECT_GT(ToolMethod::heightOfTextViewString(std::string(200, 'a') + " b", look, 100, true), 2 * plain);

  EXPECT_NE(ToolMethod::readImageByNameFromBundle("selectBox"), nullptr);
  EXPECT_EQ(ToolMethod::readImageByNameFromBundle("no-such-image"), nullptr);
  // A missing image in a good directory gives null, while a missing directory gives an image
  // object that is empty. The setting changes last because the two lookups above need the real
  // directory.
  platform::settings::set("resources_directory", "/nonexistent-tessel-resources");
  auto missing = ToolMethod::readImageByNameFromBundle("selectBox");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->isEmpty());
}

}  // namespace
