/*
 * Checks that a value archived to bytes comes back equal when it is read under the class it was
 * stored with, and that other input gives nothing. Values go through archive() and then
 * unarchive(), which takes the expected class as a second argument and returns an empty optional
 * on refusal. The later tests damage a good archive or build one by hand from the magic text, to
 * show that wrong classes, cut or extended bytes and extreme nesting are refused.
 */
#include <gtest/gtest.h>

#include "platform/foundation/archive.h"

namespace platform::archive {
namespace {

TEST(ArchiveTest, RoundTripsUnderTheExpectedClass) {
  struct Case {
    Value value;
    const char* className;
  };
  const Case cases[] = {
      {Value{{"phonescrip", "s"}, {"phonescripED", "1700000000000"}, {"n", 3}}, kDictionary},
      {Value("device-id"), kString},
      {data(Bytes{0x30, 0x82, 0x00, 0xff}), kData},
      {Value::array({1, "two", data(Bytes{3}), nullptr}), kArray},
      {Value(42), kNumber},
      {Value(true), kNumber},
      {Value(), kNull},
      {Value{{"updateDate", 1700000000.5}, {"client_valid", 24}}, "KQFConfig"},
  };
  for (const auto& c : cases) {
    // Only the KQFConfig row passes its class name to archive(); the other rows leave the choice
    // to archive(), so they also check which class it picks for each kind of value.
    Bytes bytes = c.className == std::string("KQFConfig") ? archive(c.value, c.className) : archive(c.value);
    auto back = unarchive(bytes, c.className);
    ASSERT_TRUE(back) << c.className;
    EXPECT_EQ(*back, c.value) << c.className;
  }
  // Mutable and immutable names are one class.
  EXPECT_TRUE(unarchive(archive(Value::object()), "NSMutableDictionary"));
  EXPECT_TRUE(unarchive(archive(Value::object(), "NSMutableDictionary"), kDictionary));
}

TEST(ArchiveTest, AnotherClassGivesNothing) {
  EXPECT_FALSE(unarchive(archive(Value("text")), kDictionary));
  EXPECT_FALSE(unarchive(archive(Value::object()), kString));
  EXPECT_FALSE(unarchive(archive(Value{{"a", 1}}, "KQFConfig"), kDictionary));
  // An archive that claims a plain class for a value of another kind is refused.
  EXPECT_FALSE(unarchive(archive(Value(1), kString), kString));
}

const std::string& magicText() {
  // The string is static and returned by reference because the nested lambda calls magicText()
  // twice, for begin() and end(). Returned by value, the two iterators would belong to different
  // strings.
  static const std::string magic = "TSLARC1\n";
  return magic;
}

TEST(ArchiveTest, CorruptBytesGiveNothing) {
  Bytes good = archive(Value{{"key", "value"}, {"bytes", data(Bytes{1, 2, 3})}});
  EXPECT_FALSE(unarchive({}, kDictionary));
  EXPECT_FALSE(unarchive(Bytes{'{', '}'}, kDictionary));
  // Tries each proper prefix, from no bytes up to one byte short of the whole, so no cut point may
  // pass as a complete archive.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(unarchive(Bytes(good.begin(), good.begin() + static_cast<long>(n)), kDictionary)) << n;
  }
  Bytes flipped = good;
  flipped[3] ^= 0x40;  // in the magic
  EXPECT_FALSE(unarchive(flipped, kDictionary));
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(unarchive(trailing, kDictionary));

  // Arrays nested far too deep (hand-made bytes) give nothing instead of exhausting the stack.
  auto nested = [](std::size_t depth) {
    Bytes out(magicText().begin(), magicText().end());
    const Bytes head = {0xa2, 0x65, 'c', 'l', 'a', 's', 's', 0x67, 'N', 'S', 'A', 'r', 'r', 'a', 'y',
                        0x64, 'r', 'o', 'o', 't'};
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), depth, 0x81);  // an array of one element, again and again
    out.push_back(0x00);
    return out;
  };
  // Both calls build the same well-formed shape and differ only in depth. As 100 levels are
  // accepted, the refusal of 1000000 comes from the depth and not from a mistake in the bytes.
  EXPECT_TRUE(unarchive(nested(100), kArray));
  EXPECT_FALSE(unarchive(nested(1000000), kArray));
}

}  // namespace
}  // namespace platform::archive
