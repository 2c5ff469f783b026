#include <cstdio>
#include <cstdlib>
#include <string>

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

// A settings file that can't be read is an error naming it, not a missing key later; a readable one
// clears the error. The default file is this tree's committed one.
TEST(SettingsTest, AnUnreadableSettingsFileIsNamed) {
  EXPECT_EQ(settings::filePath().substr(settings::filePath().size() - 22), "settings/settings.json");
  ASSERT_FALSE(settings::loadError());
  const std::string dir = ::testing::TempDir();
  const std::string missing = dir + "/tessel-no-such-settings.json";
  const std::string notObject = dir + "/tessel-settings-array.json";
  FILE* f = std::fopen(notObject.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("[1, 2]", f);
  std::fclose(f);
  for (const std::string& path : {missing, notObject}) {
    EXPECT_FALSE(settings::loadFile(path));
    auto error = settings::loadError();
    ASSERT_TRUE(error) << path;
    EXPECT_NE(error->localizedDescription().find(path), std::string::npos) << error->localizedDescription();
  }
  std::remove(notObject.c_str());
  settings::reset();
  EXPECT_FALSE(settings::loadError());
  EXPECT_EQ(settings::string("cellular_interface"), "pdp_ip0");
}

}  // namespace
}  // namespace platform
