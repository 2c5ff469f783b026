// The demo's road as a test: the whole one-tap login against the embedded peers must succeed step by
// step, and with every console switch on nothing it prints may carry a secret.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "demo/korvanet_road_step.h"
#include "demo/road_step.h"
#include "platform/device/profile.h"
#include "platform/foundation/console.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "razotel_client/VexorAPILog.h"

namespace {

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::settings::reset();
    platform::Error error;
    ASSERT_TRUE(platform::device::load("razotel", &error)) << error.localizedDescription();
    imageDir = std::filesystem::temp_directory_path() / ("tessel-road-test-" + std::to_string(::getpid()));
  }
  void TearDown() override {
    // The Razotel client's log work may still run on its queues; it must end before the process does.
    razotel::VexorAPILog::waitUntilIdle();
    std::error_code ec;
    std::filesystem::remove_all(imageDir, ec);
    platform::device::reset();
    ::unsetenv("TESSEL_SETTINGS_FILE");
    platform::settings::reset();
  }
  std::filesystem::path imageDir;
};

TEST_F(RoadTest, EveryStepOfTheOneTapLoginSucceeds) {
  std::vector<std::string> lines;
  demo::RoadOptions options;
  options.imageDirectory = imageDir.string();
  options.print = [&](const std::string& line) { lines.push_back(line); };
  const demo::RoadReport report = demo::runRoad(options);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  ASSERT_TRUE(report.ok) << all;
  // A missing image fails the test as well, since file_size throws for it.
  EXPECT_TRUE(std::filesystem::file_size(report.imagePath) > 0);
  EXPECT_EQ(report.events, (std::vector<std::string>{"privacyAgreementBoxStatus(YES)", "tesselLogclick",
                                                     "closeAuthViewControllerCompleted"}));
  EXPECT_EQ(report.gatewayPreLogins, 2u) << "the host's pre-login and the verification; the tap used the stored one";
  EXPECT_NE(all.find("road: every step succeeded"), std::string::npos);
  // An empty path never exists, so without this check the next one would pass for a road that
  // reported no sandbox.
  ASSERT_FALSE(report.sandbox.empty());
  EXPECT_FALSE(std::filesystem::exists(report.sandbox)) << "the road removes the sandbox it made";
}

TEST_F(RoadTest, EveryStepOfThePelunetRoadSucceeds) {
  platform::Error error;
  // Replaces the Razotel profile that SetUp loaded.
  ASSERT_TRUE(platform::device::load("pelunet", &error)) << error.localizedDescription();
  std::vector<std::string> lines;
  demo::RoadOptions options;
  options.imageDirectory = imageDir.string();
  // Adds the refused pre-login, which is the third one counted below.
  options.alsoFailures = true;
  options.print = [&](const std::string& line) { lines.push_back(line); };
  const demo::RoadReport report = demo::runPelunetRoad(options);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  ASSERT_TRUE(report.ok) << all;
  EXPECT_EQ(report.events, (std::vector<std::string>{"privacyAgreementBoxStatus(YES)", "tesselLogclick",
                                                     "closeAuthViewControllerCompleted"}));
  EXPECT_EQ(report.gatewayPreLogins, 3u) << "pre-login, verification and the refused pre-login";
  EXPECT_NE(all.find("the token is the access code the gateway issued"), std::string::npos) << all;
  EXPECT_NE(all.find("the gateway saw the request from 127.0.0.1, in the client's form"), std::string::npos) << all;
  // The refusal as the host sees it: 2 for PJ, 1 for a positive code, then 103101.
  EXPECT_NE(all.find("21103101"), std::string::npos) << all;
  for (const auto& secret : report.secrets) {
    // Very short values could turn up in the output by chance. The failure message shows three
    // characters only, so that it does not print the secret itself.
    if (secret.size() >= 6) {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret.substr(0, 3);
    }
  }
}

// A host's settings file names only the keys it changes: with one that names only the demo app's id and
// secret, the committed defaults supply every other key, and each carrier's whole road runs against the
// embedded peers with that app.
TEST_F(RoadTest, AHostFileNamingOnlyTheAppRunsEveryRoad) {
  std::filesystem::create_directories(imageDir);
  const std::string file = (imageDir / "host-settings.json").string();
  ASSERT_TRUE(platform::files::writeFileAtomically(
      file, std::string_view(R"({"demo_app_id": "host-file-app", "demo_app_secret": "host-file-secret"})")));
  ::setenv("TESSEL_SETTINGS_FILE", file.c_str(), 1);
  platform::settings::reset();
  ASSERT_FALSE(platform::settings::loadError()) << platform::settings::loadError()->localizedDescription();
  ASSERT_EQ(platform::settings::string("demo_app_id"), "host-file-app");
  const struct {
    const char* profile;
    demo::RoadReport (*road)(const demo::RoadOptions&);
  } roads[] = {{"razotel", &demo::runRoad}, {"pelunet", &demo::runPelunetRoad}, {"korvanet", &demo::runKorvanetRoad}};
  for (const auto& r : roads) {
    platform::Error error;
    ASSERT_TRUE(platform::device::load(r.profile, &error)) << error.localizedDescription();
    std::string all;
    demo::RoadOptions options;
    options.imageDirectory = imageDir.string();
    options.print = [&](const std::string& line) { all += line + "\n"; };
    const demo::RoadReport report = r.road(options);
    EXPECT_TRUE(report.ok) << r.profile << ":\n" << all;
    ASSERT_FALSE(report.secrets.empty()) << r.profile;
    EXPECT_EQ(report.secrets.front(), "host-file-secret") << r.profile << ": the app of the host's file";
  }
}

// The keys in the tables of docs/settings.md: the host's (first) and the project's own peers' (second).
std::pair<std::set<std::string>, std::set<std::string>> documentedKeys() {
  const auto root = std::filesystem::path(platform::settings::defaultsFile()).parent_path().parent_path();
  std::ifstream in(root / "docs" / "settings.md");
  std::set<std::string> host, peers;
  bool peersSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) peersSection = line.find("peers") != std::string::npos;
    if (line.rfind("| `", 0) != 0) continue;
    const auto end = line.find('`', 3);
    (peersSection ? peers : host).insert(line.substr(3, end - 3));
  }
  return {host, peers};
}

// The settings page names every key: exactly those of the committed settings file, plus the peers' own; and
// every key the framework asks for on each carrier's road is one of them.
TEST_F(RoadTest, TheSettingsPageNamesEveryKeyTheFileHoldsAndTheRoadsRead) {
  const auto [host, peers] = documentedKeys();
  ASSERT_GT(host.size(), 50u) << "docs/settings.md has the table of keys";
  auto text = platform::files::readText(platform::settings::defaultsFile());
  ASSERT_TRUE(text);
  const auto committed = platform::json::read(*text);
  ASSERT_TRUE(committed && committed->is_object());
  std::set<std::string> inFile;
  for (auto it = committed->begin(); it != committed->end(); ++it) {
    if (it.key().rfind('_', 0) != 0) inFile.insert(it.key());  // "_comment" members are notes
  }
  for (const auto& key : inFile) EXPECT_TRUE(host.count(key)) << key << " is in settings.json, not in the table";
  for (const auto& key : host) EXPECT_TRUE(inFile.count(key)) << key << " is in the table, not in settings.json";
  for (const auto& key : peers) EXPECT_FALSE(inFile.count(key)) << key << ": a peer's key in settings.json";

  std::filesystem::create_directories(imageDir);
  const struct {
    const char* profile;
    demo::RoadReport (*road)(const demo::RoadOptions&);
  } roads[] = {{"razotel", &demo::runRoad}, {"pelunet", &demo::runPelunetRoad}, {"korvanet", &demo::runKorvanetRoad},
               {"korvanet-triplenet", &demo::runKorvanetRoad}};
  for (const auto& r : roads) {
    platform::Error error;
    ASSERT_TRUE(platform::device::load(r.profile, &error)) << error.localizedDescription();
    demo::RoadOptions options;
    options.imageDirectory = imageDir.string();
    options.consoleOn = true;
    options.alsoFailures = true;
    options.print = [](const std::string&) {};
    EXPECT_TRUE(r.road(options).ok) << r.profile;
  }
  const auto asked = platform::settings::keysAsked();
  EXPECT_GT(asked.size(), 50u);
  for (const auto& key : asked) {
    EXPECT_TRUE(host.count(key) || peers.count(key)) << key << " is read, not documented in docs/settings.md";
  }
}

// Sends everything written to standard output and standard error, by anyone in the process, to a file.
class CaptureOutput {
 public:
  explicit CaptureOutput(const std::filesystem::path& file) {
    // Text still buffered from before must go to the old target, or it would end up in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    // These copies are the only way back to the original outputs once descriptors 1 and 2 are
    // replaced.
    out_ = ::dup(1);
    err_ = ::dup(2);
    std::FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 1);
    ::dup2(::fileno(f), 2);
    // Closes only the stream's own descriptor. 1 and 2 are duplicates and keep the file open.
    std::fclose(f);
  }
  ~CaptureOutput() {
    // Flushed while 1 and 2 still lead to the file. After the switch back, the rest of the road's
    // output would be missing from it.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }

 private:
  int out_ = -1, err_ = -1;
};

TEST_F(RoadTest, WithEveryConsoleOnNothingPrintedCarriesASecret) {
  std::filesystem::create_directories(imageDir);
  const auto file = imageDir / "output.txt";
  demo::RoadReport report;
  {
    CaptureOutput capture(file);
    platform::console::setSink(nullptr);  // every console to standard error
    demo::RoadOptions options;
    options.imageDirectory = imageDir.string();
    options.consoleOn = true;
    options.alsoFailures = true;
    report = demo::runRoad(options);
  }
  std::ifstream in(file);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string output = buffer.str();
  ASSERT_TRUE(report.ok) << output;
  EXPECT_NE(output.find("road: every step succeeded"), std::string::npos) << "the capture holds the road's output";
  EXPECT_NE(output.find("++Vexor++"), std::string::npos) << "the Razotel client's console was on";
  EXPECT_NE(output.find("11080000"), std::string::npos) << "the refused pre-login ran";
  EXPECT_GE(report.statisticsEvents, 1u) << "the refused pre-login sends a statistics event";
  EXPECT_GE(report.logUploads, 1u) << "the client uploads its log";

  std::vector<std::string> secrets = report.secrets;
  for (const char* key : {"tessel_backend_public_key", "razotel_gateway_public_key", "razotel_log_upload_key",
                          "razotel_log_file_key", "razotel_pipl_key", "razotel_safe_code_aes_key",
                          "razotel_decrypt_string_key", "razotel_scramble_key"}) {
    secrets.push_back(platform::settings::string(key));
  }
  ASSERT_GE(secrets.size(), 8u);
  for (const auto& secret : secrets) {
    if (secret.size() < 6) continue;
    EXPECT_EQ(output.find(secret), std::string::npos) << "printed in the clear: " << secret.substr(0, 3) << "...";
  }
}

}  // namespace
