// The demo's Korvanet road as a test: on a Korvanet device and on a Razotel SIM put on the Korvanet channel
// (the cross-carrier road through the other carrier's page), the whole one-tap login against the embedded
// peers succeeds step by step, and nothing it prints carries a secret.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "demo/korvanet_road_step.h"
#include "platform/device/profile.h"
#include "platform/foundation/settings.h"

namespace {

class KorvanetRoadTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    platform::settings::reset();
    platform::Error error;
    ASSERT_TRUE(platform::device::load(GetParam(), &error)) << error.localizedDescription();
    imageDir = std::filesystem::temp_directory_path() / ("tessel-kv-road-test-" + std::to_string(::getpid()));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(imageDir, ec);
    platform::device::reset();
    platform::settings::reset();
  }
  std::filesystem::path imageDir;
};

TEST_P(KorvanetRoadTest, EveryStepSucceedsAndNoSecretIsPrinted) {
  std::string all;
  demo::RoadOptions options;
  options.imageDirectory = imageDir.string();
  options.consoleOn = true;
  options.print = [&](const std::string& line) { all += line + "\n"; };
  const demo::RoadReport report = demo::runKorvanetRoad(options);
  ASSERT_TRUE(report.ok) << all;
  EXPECT_GT(std::filesystem::file_size(report.imagePath), 0u);
  EXPECT_EQ(report.events, (std::vector<std::string>{"privacyAgreementBoxStatus(YES)", "tesselLogclick",
                                                     "closeAuthViewControllerCompleted"}));
  EXPECT_EQ(report.firstToken.rfind("token-", 0), 0u);
  EXPECT_GT(report.logUploads, 0u) << "the page's usage reports reach the collector";
  for (const auto& secret : report.secrets) {
    if (secret.size() > 5) {
      EXPECT_EQ(all.find(secret), std::string::npos) << "printed: " << secret.substr(0, 3) << "...";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(report.sandbox));
}

INSTANTIATE_TEST_SUITE_P(Profiles, KorvanetRoadTest, ::testing::Values("korvanet", "korvanet-triplenet"));

}  // namespace
