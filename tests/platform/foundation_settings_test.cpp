#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/foundation/console.h"
#include "platform/foundation/files.h"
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


// Everything written to the console while it lives.
class ConsoleLines {
 public:
  ConsoleLines() {
    console::setSink([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(text);
    });
  }
  ~ConsoleLines() { console::setSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class HostSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = files::makeFreshSandbox("settings"); }
  void TearDown() override {
    ::unsetenv("TESSEL_SETTINGS_FILE");
    ::unsetenv("TESSEL_CELLULAR_INTERFACE");
    ::unsetenv("TESSEL_DEMO_APP_ID");
    settings::reset();
    files::removeItem(dir_);
  }
  // Writes `text` to a file of the sandbox and names it as the host's settings file.
  std::string hostFile(std::string_view text) {
    const std::string path = files::join(dir_, "host.json");
    EXPECT_TRUE(files::writeFileAtomically(path, text));
    ::setenv("TESSEL_SETTINGS_FILE", path.c_str(), 1);
    settings::reset();
    return path;
  }
  std::string dir_;
};

// The host's file overrides only the keys it names, over the committed defaults; the environment overrides
// both, and set() the environment.
TEST_F(HostSettingsTest, LayersOverrideOnlyTheKeysTheyName) {
  const std::string committedAppId = settings::string("demo_app_id");
  const std::string committedBackend = settings::string("tessel_backend_host");
  ASSERT_FALSE(committedAppId.empty());
  hostFile(R"({"demo_app_id": "host-app", "cellular_interface": "wwan0", "razotel_log_upload_timeout": "45",
              "host_only_switch": false})");
  ASSERT_FALSE(settings::loadError());
  EXPECT_FALSE(settings::flag("host_only_switch", true)) << "a key only the host's file has";
  EXPECT_TRUE(settings::flag("key_in_no_layer", true)) << "a key no layer has gives the fallback";
  EXPECT_EQ(settings::string("key_in_no_layer", "fallback"), "fallback");
  EXPECT_EQ(settings::string("demo_app_id"), "host-app");
  EXPECT_EQ(settings::string("cellular_interface"), "wwan0");
  EXPECT_EQ(settings::string("tessel_backend_host"), committedBackend) << "a key the host's file leaves out";
  EXPECT_EQ(settings::string("razotel_field_p1"), "appId=") << "protocol constants stay without being repeated";
  EXPECT_EQ(settings::integer("razotel_log_upload_timeout"), 45);

  ::setenv("TESSEL_CELLULAR_INTERFACE", "rmnet_data0", 1);
  EXPECT_EQ(settings::string("cellular_interface"), "rmnet_data0");
  ::setenv("TESSEL_DEMO_APP_ID", "0042", 1);
  EXPECT_EQ(settings::value("demo_app_id"), Value("0042")) << "text in the files keeps an override text";
  settings::set("cellular_interface", Value("pdp_ip1"));
  EXPECT_EQ(settings::string("cellular_interface"), "pdp_ip1");
  settings::set("cellular_interface", Value());
  ::unsetenv("TESSEL_CELLULAR_INTERFACE");
  EXPECT_EQ(settings::string("cellular_interface"), "wwan0");

  // loadFile replaces the host's layer; the defaults stay beneath it.
  const std::string other = files::join(dir_, "other.json");
  ASSERT_TRUE(files::writeFileAtomically(other, std::string_view(R"({"demo_app_secret": "other-secret"})")));
  ASSERT_TRUE(settings::loadFile(other));
  EXPECT_EQ(settings::string("demo_app_secret"), "other-secret");
  ::unsetenv("TESSEL_DEMO_APP_ID");
  EXPECT_EQ(settings::string("demo_app_id"), committedAppId) << "the earlier host file is gone";
  EXPECT_EQ(settings::string("cellular_interface"), "pdp_ip0");
}

// A host's settings file that can't be read is an error naming it, told once on the console; the committed
// defaults still answer every key.
TEST_F(HostSettingsTest, AHostFileThatCantBeReadIsNamedAndTheDefaultsStay) {
  const std::string big = files::join(dir_, "big.json");
  ASSERT_TRUE(files::writeFileAtomically(
      big, "{\"a\": \"" + std::string(settings::kMaxFileBytes, 'x') + "\"}"));
  const std::string array = files::join(dir_, "array.json");
  ASSERT_TRUE(files::writeFileAtomically(array, std::string_view("[1, 2]")));
  const std::string truncated = files::join(dir_, "truncated.json");
  ASSERT_TRUE(files::writeFileAtomically(truncated, std::string_view(R"({"demo_app_id": "x")")));
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {files::join(dir_, "missing.json"), "can't be read: No such file or directory"},
      {dir_, "can't be read: Is a directory"},
      {"/dev/zero", "larger than 1048576 bytes"},
      {big, "larger than 1048576 bytes"},
      {array, "is not a JSON object"},
      {truncated, "is not a JSON object"},
  };
  for (const auto& c : cases) {
    ConsoleLines console;
    ::setenv("TESSEL_SETTINGS_FILE", c.path.c_str(), 1);
    settings::reset();
    auto error = settings::loadError();
    ASSERT_TRUE(error) << c.path;
    const std::string text = error->localizedDescription();
    EXPECT_NE(text.find("the settings file " + c.path + " "), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_EQ(settings::string("cellular_interface"), "pdp_ip0") << c.path;
    settings::reset();  // the same failure again is not told twice
    EXPECT_EQ(console.lines(), std::vector<std::string>{"tessel: " + text}) << c.path;
  }
  ::unsetenv("TESSEL_SETTINGS_FILE");
  settings::reset();
  EXPECT_FALSE(settings::loadError());
}

// The reader refuses what is not a JSON object of settings, names the file, and keeps the members as they are.
TEST(SettingsReaderTest, ReadsAnObjectAndNamesTheFileOtherwise) {
  Error error;
  auto v = settings::parse(R"({"a": "1", "b": 2, "c": [true]})", "x.json", &error);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], Value("1"));
  EXPECT_EQ((*v)["b"], Value(2));
  for (const char* text : {"", "null", "\"text\"", "12", "[]", "{", "{\"a\":}", "{} {}"}) {
    EXPECT_FALSE(settings::parse(text, "x.json", &error)) << text;
    EXPECT_NE(error.localizedDescription().find("x.json"), std::string::npos) << text;
  }
  EXPECT_FALSE(settings::parse(std::string(settings::kMaxFileBytes + 1, ' '), "x.json", &error));
  EXPECT_NE(error.localizedDescription().find("larger than"), std::string::npos);
}

}  // namespace
}  // namespace platform
