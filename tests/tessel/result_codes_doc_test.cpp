// docs/result-codes.md, row by row against the code: each carrier row's code is what the mapping gives the
// carrier's code, with the carrier's own text where the client has one; the facade's refusals and the
// unknown-carrier init are rows of their tables and answer before the call returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "pelunet_client/MIBEHandler.h"
#include "razotel_client/VexorResultCodes.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace {

using platform::Value;

// A table row: its cells without the backticks.
using Row = std::vector<std::string>;

// The rows of every table, by the heading above it.
std::map<std::string, std::vector<Row>> tablesOfResultCodes() {
  const auto root = std::filesystem::path(platform::settings::defaultsFile()).parent_path().parent_path();
  std::ifstream in(root / "docs" / "result-codes.md");
  std::map<std::string, std::vector<Row>> tables;
  std::string heading;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) heading = line.substr(line.find(' ') + 1);
    if (line.rfind("| ", 0) != 0 || line.rfind("|---", 0) == 0) continue;
    Row row;
    std::size_t at = 1;
    for (std::size_t next; (next = line.find(" |", at)) != std::string::npos; at = next + 2) {
      std::string cell = line.substr(at + 1, next - at - 1);
      if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
      row.push_back(cell);
    }
    if (!row.empty() && row[0] != "\"code\"" && row[0] != "\"resultCode\"") tables[heading].push_back(row);
  }
  return tables;
}

class ResultCodesDocTest : public tessel_test::TesselTest {};

TEST_F(ResultCodesDocTest, EveryCarrierRowIsWhatTheMappingGives) {
  const auto tables = tablesOfResultCodes();
  // The client's own texts, where it has one.
  const std::map<std::string, std::string> razotel = {
      {std::to_string(razotel::kVexorTimeout), razotel::kMsgTimeout},
      {std::to_string(razotel::kVexorBadStatus), razotel::kMsgBadStatus},
      {std::to_string(razotel::kVexorNoCellular), razotel::kMsgNoCellular},
      {std::to_string(razotel::kVexorNoPermission), razotel::kMsgNoPermission},
      {std::to_string(razotel::kVexorNotRegistered), razotel::kMsgNotRegistered}};
  const std::map<std::string, std::string> pelunet = {
      {std::to_string(pelunet::kNoInternet), pelunet::kMsgNoInternet},
      {std::to_string(pelunet::kNoCellular), pelunet::kMsgNoCellular},
      {std::to_string(pelunet::kKeyMissing), pelunet::kMsgKeyMissing},
      {std::to_string(pelunet::kTimeout), pelunet::kMsgTimeout},
      {std::to_string(pelunet::kDecryptionFailed), pelunet::kMsgDecryptionFailed},
      {std::to_string(pelunet::kTooFrequent), pelunet::kMsgTooFrequent},
      {std::to_string(pelunet::kDataException), pelunet::kMsgDataException}};
  const struct {
    const char* heading;
    const char* op;
    std::size_t rows;
  } carriers[] = {{"Razotel (carrier digit 1)", "RZ", 13}, {"Pelunet (carrier digit 2)", "PJ", 7},
                  {"Korvanet (carrier digit 3)", "KV", 15}};
  for (const auto& c : carriers) {
    ASSERT_TRUE(tables.count(c.heading)) << c.heading;
    const auto& rows = tables.at(c.heading);
    EXPECT_EQ(rows.size(), c.rows) << c.heading;
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 3u) << c.heading;
      EXPECT_EQ(tessel::ToolMethod::mapResultcode(row[1], c.op), row[0]) << c.op << " " << row[1];
      std::optional<std::string> text;
      if (std::string(c.op) == "KV") text = korvanet::KQFSDKErrorDescription(row[1]);
      if (std::string(c.op) == "RZ" && razotel.count(row[1])) text = razotel.at(row[1]);
      if (std::string(c.op) == "PJ") text = pelunet.at(row[1]);
      if (text) {
        EXPECT_EQ(row[2].rfind(*text + ":", 0), 0u) << c.op << " " << row[1] << ": " << row[2];
      }
    }
  }
  // The examples of the rule.
  EXPECT_EQ(tessel::ToolMethod::mapResultcode("", "RZ"), "10000000");
  EXPECT_EQ(tessel::ToolMethod::mapResultcode("103101", "PJ"), "21103101");
}

// The answers that come before the call returns are rows of their tables.
TEST_F(ResultCodesDocTest, TheRefusalsAndTheUnknownCarrierAnswerBeforeTheCallReturns) {
  const auto tables = tablesOfResultCodes();
  auto isRow = [&](const std::string& heading, const Value& answer, const char* code, const char* msg) {
    for (const auto& row : tables.at(heading)) {
      if (row[0] == platform::stringOf(platform::get(answer, code)) &&
          row[1] == platform::stringOf(platform::get(answer, msg))) {
        return true;
      }
    }
    return false;
  };
  auto& facade = tessel::TesselLoginManage::instance();
  std::optional<Value> answer;
  facade.preLogin(8, [&](const Value& v) { answer = v; });
  ASSERT_TRUE(answer) << "the refusal came before preLogin returned";
  EXPECT_TRUE(isRow("The facade's refusals", *answer, "resultCode", "resultMsg")) << platform::description(*answer);

  backend();  // the unknown carrier's statistics event goes to the backend peer
  platform::device::setCurrent(tessel_test::profileWithNetworkCode("20"));  // a carrier none of the three
  answer.reset();
  facade.initLogin("app-1", "secret-1", [&](const Value& v) { answer = v; });
  ASSERT_TRUE(answer) << "the unknown carrier's answer came before initLogin returned";
  EXPECT_TRUE(isRow("Init (`initLogin`): \"code\" and \"msg\"", *answer, "code", "msg")) << platform::description(*answer);
  EXPECT_TRUE(runUntil([&] { return !backend().events().empty(); }));
}

}  // namespace
