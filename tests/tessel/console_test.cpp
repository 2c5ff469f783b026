// The framework's one console: the aggregator's lines and the three carrier clients' go to one sink (standard
// error unless the host installs its own), never to standard output, and the facade's setPrintLoggerEnable
// switches every one of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvanet_client/service/KQFConsoleLogger.h"
#include "pelunet_client/MIBEHandler.h"
#include "platform/foundation/console.h"
#include "razotel_client/VexorCommLib/VexorConsole.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/TesselConsole.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace {

using platform::Value;

class ConsoleTest : public tessel_test::TesselTest {
 protected:
  void TearDown() override {
    tessel::TesselLoginManage::instance().setPrintLoggerEnable(false);
    tessel::setConsoleEnabled(true);
    TesselTest::TearDown();
  }
  // One line from each console: the aggregator's (a bundle that can't be encrypted), Razotel's, Korvanet's.
  static void writeOneLineEach() {
    platform::settings::set(tessel::kBackendPublicKeySetting, "not a key");
    EXPECT_FALSE(tessel::ToolMethod::encryptionParameter(Value{{"a", "b"}}));
    razotel::vexorConsoleLog("++Vexor++ console probe");
    korvanet::KQFConsoleLogger::printConsole("console probe", Value("x"));
  }
};

TEST_F(ConsoleTest, SetPrintLoggerEnableSwitchesEveryConsoleOfTheOneSink) {
  auto& facade = tessel::TesselLoginManage::instance();
  for (bool on : {true, false, true}) {
    std::vector<std::string> lines;
    platform::console::setSink([&](const std::string& text) { lines.push_back(text); });
    facade.setPrintLoggerEnable(on);
    writeOneLineEach();
    platform::console::setSink(nullptr);
    EXPECT_EQ(pelunet::MIBEHandler::ISD(), on) << "the Pelunet transport's debug output";
    if (!on) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("[tessel] SecKeyEncrypt fail. Error Code: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "++Vexor++ console probe");
    EXPECT_NE(lines[2].find(" Debug title: console probe "), std::string::npos) << lines[2];
  }
}

// Without a sink every console writes to standard error; standard output stays the host's.
TEST_F(ConsoleTest, WithoutASinkEveryConsoleWritesToStandardErrorOnly) {
  tessel::TesselLoginManage::instance().setPrintLoggerEnable(true);
  platform::console::setSink(nullptr);
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("tessel-console-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  std::FILE* o = std::fopen(out.c_str(), "w");
  std::FILE* e = std::fopen(err.c_str(), "w");
  ::dup2(::fileno(o), 1);
  ::dup2(::fileno(e), 2);
  writeOneLineEach();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  std::fclose(o);
  std::fclose(e);
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string written = read(err);
  EXPECT_EQ(read(out), "");
  EXPECT_NE(written.find("[tessel] SecKeyEncrypt fail."), std::string::npos) << written;
  EXPECT_NE(written.find("\n++Vexor++ console probe\n"), std::string::npos) << "one line each: " << written;
  EXPECT_NE(written.find(" Debug title: console probe "), std::string::npos) << written;
  std::filesystem::remove_all(dir);
}

}  // namespace
