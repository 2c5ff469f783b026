#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/foundation/settings.h"

namespace platform {
namespace {

// The environment overrides the file; a key whose default is text keeps the override as text, so digits of
// an IV or a code survive as they were written.
TEST(SettingsTest, EnvironmentOverridesKeepTheKindOfTheDefault) {
  ASSERT_TRUE(settings::value("cellular_interface").is_string());
  struct Case {
    const char* env;
    const char* key;  // lower-case name of the setting
    const char* text;
    Value expected;
  } cases[] = {
      {"TESSEL_CELLULAR_INTERFACE", "cellular_interface", "12345678901234567890123", Value("12345678901234567890123")},
      {"TESSEL_CELLULAR_INTERFACE", "cellular_interface", "1.0", Value("1.0")},
      {"TESSEL_CELLULAR_INTERFACE", "cellular_interface", "wlan1", Value("wlan1")},
      {"TESSEL_REVIEW_UNSET_NUMBER", "review_unset_number", "42", Value(42)},
      {"TESSEL_REVIEW_UNSET_NUMBER", "review_unset_number", "true", Value(true)},
      {"TESSEL_REVIEW_UNSET_NUMBER", "review_unset_number", "text", Value("text")},
  };
  for (const auto& c : cases) {
    ::setenv(c.env, c.text, 1);
    EXPECT_EQ(settings::value(c.key), c.expected) << c.env << "=" << c.text;
    EXPECT_EQ(settings::string(c.key), description(c.expected)) << c.env << "=" << c.text;
    ::unsetenv(c.env);
  }
  // set() overrides the environment; removing the override brings the file's value back.
  ::setenv("TESSEL_CELLULAR_INTERFACE", "wlan1", 1);
  settings::set("cellular_interface", Value("rmnet0"));
  EXPECT_EQ(settings::string("cellular_interface"), "rmnet0");
  settings::set("cellular_interface", Value());
  ::unsetenv("TESSEL_CELLULAR_INTERFACE");
  EXPECT_EQ(settings::string("cellular_interface"), "pdp_ip0");
}

}  // namespace
}  // namespace platform
