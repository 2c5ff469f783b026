/*
 * Pins down how platform values turn into text and integers, and how the JSON reader and writer
 * treat them. The value tests compare converted results with fixed expectations, while the JSON
 * tests read text into a value, write values out in compact or pretty form, and check refusals,
 * some of them through the error code. Each test builds its own values, so their order doesn't
 * matter.
 */
#include <gtest/gtest.h>

#include "platform/foundation/json.h"
#include "platform/foundation/value.h"

using platform::Value;

TEST(ValueTest, DescriptionFollowsThePlatformForm) {
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {Value(), "(null)"},   {Value(0), "0"},         {Value(-12), "-12"},   {Value(1.5), "1.5"},
      {Value(2.0), "2"},     {Value(true), "1"},      {Value(false), "0"},   {Value("abc"), "abc"},
      {platform::data(std::string("\x0a\x1b", 2)), "<0a1b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::description(c.v), c.text) << c.v.dump();
  Value dict = Value::object();
  EXPECT_EQ(platform::description(platform::get(dict, "missing")), "(null)");
}

TEST(ValueTest, IntegerOfChecksTextAndRange) {
  EXPECT_EQ(platform::integerOf(Value(" 42 ")), 42);
  EXPECT_EQ(platform::integerOf(Value(7)), 7);
  EXPECT_EQ(platform::integerOf(Value(7.0)), 7);
  EXPECT_FALSE(platform::integerOf(Value("42abc")));
  EXPECT_FALSE(platform::integerOf(Value("99999999999999999999")));
  EXPECT_FALSE(platform::integerOf(Value(7.5)));
  EXPECT_FALSE(platform::integerOf(Value(true)));
  // The lenient reader keeps the leading digits and drops the rest, where integerOf refuses such
  // text. Text without leading digits gives 0, which a caller can't tell from a real zero.
  EXPECT_EQ(platform::lenientInteger(Value("12ab")), 12);
  EXPECT_EQ(platform::lenientInteger(Value("x")), 0);
}

TEST(JsonTest, NumbersAndNumericTextStayApart) {
  auto v = platform::json::read(R"({"b":1,"a":"1","c":1.25,"d":true})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["b"].is_number_integer());
  EXPECT_TRUE((*v)["a"].is_string());
  EXPECT_TRUE((*v)["d"].is_boolean());
  // Key order must survive the round trip: b stays ahead of a, so a writer that sorts keys fails
  // here.
  EXPECT_EQ(platform::json::write(*v), R"({"b":1,"a":"1","c":1.25,"d":true})");
}

TEST(JsonTest, PrettyTextIsThePlatformForm) {
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = Value::array({"x/y", 2});
  v["e"] = Value::object();
  EXPECT_EQ(platform::json::writePretty(v),
            "{\n  \"z\" : 1,\n  \"a\" : [\n    \"x\\/y\",\n    2\n  ],\n  \"e\" : {}\n}");
}

TEST(JsonTest, MalformedAndFragments) {
  platform::Error error;
  EXPECT_FALSE(platform::json::read("{\"a\":", {}, &error));
  EXPECT_EQ(error.code, 3840);
  EXPECT_FALSE(platform::json::read("\"text\""));
  EXPECT_TRUE(platform::json::read("\"text\"", {.allowFragments = true}));
  EXPECT_EQ(platform::json::write(platform::data(std::string("x"))), "");
}

// Nesting past the platform's limit is refused: a deeper tree from a peer would later overflow the stack
// of the recursive copy and write routines. Brackets inside strings don't count.
TEST(JsonTest, NestingBeyond512IsRefused) {
  auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  auto ok = platform::json::read(nested(512, "[", "]"));
  ASSERT_TRUE(ok);
  platform::Value copy = *ok;
  EXPECT_FALSE(platform::json::write(copy).empty());
  EXPECT_TRUE(platform::json::read(nested(511, "{\"k\":", "}")));
  // The escaped quote must not end the string. A depth counter that took it for the end would
  // count the brace after it as a new level.
  EXPECT_TRUE(platform::json::read("[\"" + std::string(10000, '[') + "\\\"{\"]"));
  platform::Error error;
  EXPECT_FALSE(platform::json::read(nested(513, "[", "]"), {}, &error));
  EXPECT_EQ(error.code, 3840);
  // Each repeat opens an object and an array, so this is 400000 levels. The refusal has to come
  // before recursion that deep.
  EXPECT_FALSE(platform::json::read(nested(200000, "{\"k\":[", "]}")));
}
