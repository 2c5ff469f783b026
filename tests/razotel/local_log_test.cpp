// The encrypted local log: which records are filed at which level, the ten-entry window, and the upload
// as the collector decodes it, with records filed while an upload is on its way.
#include <gtest/gtest.h>

#include <limits>

#include "fake_transports.h"
#include "peers/razotel/razotel_gateway_codec.h"
#include "platform/device/profile.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPILog.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorKeyChainStoreManager.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorOCAESCrypt.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorRZEUtil.h"
#include "razotel_fixture.h"

namespace razotel {
namespace {

using platform::Value;
using L = VexorAPILog;

// Drives the log from filing a record to the collector's answer. The fixture swaps in a fake
// upload transport; `finish` files a record as a transport would and waits for the log to go idle,
// after which a test can read the file through `L::entries()` and the captured uploads through
// `upload->sent`. An upload carries the whole file, and its answer decides whether the sent
// entries are removed. This helper encrypts text with the log's own key, so that a test can plant
// a file which decrypts properly but holds the wrong content.
std::optional<std::string> VexorOCAESCryptEncrypt(const std::string& text) {
  return VexorOCAESCrypt::encrypt(text, VexorParasWrapperBridge::getOCXorString());
}

class LocalLog : public testing::RazotelTest {
 protected:
  void SetUp() override {
    RazotelTest::SetUp();
    upload = std::make_shared<testing::FakeUploadTransport>();
    VexorLogUploadTransport::setShared(upload);
    VexorAPIDC::setAId("app-1");
  }
  void TearDown() override {
    // Waits before the fake is taken away, so that work still queued in the log does not run
    // against a missing transport or the next test's state.
    L::waitUntilIdle();
    VexorLogUploadTransport::setShared(nullptr);
    RazotelTest::TearDown();
  }
  // A request record ending with `rt`, handed to the filing step only when the level allows. What the
  // transports do to the record before (holding it back, emptying "p") is theirs, tested through them
  // (prelogin_records_test).
  void finish(const std::string& reqId, std::int64_t rt, const std::string& tag = {}, const std::string& order = {},
              std::shared_ptr<VexorLogEntity> e = nullptr) {
    if (!e) e = VexorLogEntity::make();
    e->setRt(rt);
    e->setErrorParams("appId=app-1&sign=S");
    if (rt != 0) {
      e->setMsg("gateway says no");
      e->setEp("failed");
    }
    // The level is checked here, ahead of the filing step, and only `rt == 0` counts as success.
    // `fileTransportRecord` can still decline a record that passed, as it does for 30002.
    if (L::levelAllows(rt == 0)) L::fileTransportRecord(reqId, e, tag, order);
    // Filing goes on after the call returns; without this wait the assertions on the file and on
    // the upload count would race with it.
    L::waitUntilIdle();
  }
  // Returns the request ids in file order, oldest first, which the window and survival tests rely
  // on.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& e : L::entries()) out.push_back(platform::stringOf(platform::get(e, "ri")));
    return out;
  }
  std::shared_ptr<testing::FakeUploadTransport> upload;
};

TEST_F(LocalLog, LevelMatrix) {
  struct Case {
    const char* level;
    std::int64_t rt;
    // An empty level acts like ERROR: result 1 is filed and result 0 is not.
    bool filed;
  } cases[] = {{"ERROR", 0, false}, {"ERROR", 1, true}, {"ALL", 0, true}, {"ALL", 1, true},
               {"OFF", 1, false},   {"", 1, true},      {"", 0, false}};
  int n = 0;
  for (const auto& c : cases) {
    // Starts each case with an empty file, so the expected size is 1 or 0 and not a running total.
    L::deleteErrorFile();
    platform::UserDefaults::standard().set(kLogLevelKey, c.level);
    finish("r" + std::to_string(++n), c.rt);
    EXPECT_EQ(L::entries().size(), c.filed ? 1u : 0u) << c.level << " " << c.rt;
  }
  // A refused permission is filed at level OFF too.
  L::deleteErrorFile();
  platform::UserDefaults::standard().set(kLogLevelKey, "OFF");
  L::startUpload80012LogWithReqID("perm-1");
  L::waitUntilIdle();
  auto entries = L::entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(platform::get(entries[0], "api"), Value("precelltest"));
  EXPECT_EQ(platform::get(entries[0], "rt"), Value(80012));
  EXPECT_EQ(platform::get(entries[0], "ot"), Value("1")) << "a direct record's ot is the carrier digit";
}

TEST_F(LocalLog, EntryFields) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  VexorAPIDC::setVexorOperatorType("3");
  finish("req-1", -30001);
  auto entries = L::entries();
  ASSERT_EQ(entries.size(), 1u);
  const Value& e = entries[0];
  EXPECT_EQ(platform::get(e, "ri"), Value("req-1"));
  EXPECT_EQ(platform::get(e, "rt"), Value(-30001));
  EXPECT_EQ(platform::get(e, "ep"), Value("failed"));
  EXPECT_EQ(platform::get(e, "msg"), Value("gateway says no"));
  EXPECT_EQ(platform::get(e, "p"), Value("appId=app-1&sign=S"));
  EXPECT_EQ(platform::get(e, "ot"), Value("3"));
  EXPECT_EQ(platform::get(e, "v"), Value("1.2"));
  EXPECT_EQ(platform::get(e, "ai"), Value("app-1"));
  EXPECT_EQ(platform::get(e, "di"), Value(VexorKeyChainStoreManager::getFakeUUID()));
  EXPECT_EQ(platform::get(e, "ml"), Value("iPhone 12"));
  EXPECT_EQ(platform::get(e, "ov"), Value("16.4"));
  EXPECT_EQ(platform::get(e, "st"), Value(0));
  EXPECT_EQ(platform::get(e, "api"), Value("presdk"));
}

TEST_F(LocalLog, RedirectRecords) {
  struct Case {
    const char* level;
    std::int64_t first, second;
    // `first` and `second` are the results of the two redirect steps, `filed` the entries expected
    // at the end. At ERROR, 1 then 0 leaves nothing, since the second step succeeded, while 1 then
    // 5 leaves one entry. At ALL, 1 then 0 gives one entry, not two.
    std::size_t filed;
  } cases[] = {{"ALL", 1, 0, 1}, {"ERROR", 1, 0, 0}, {"ERROR", 1, 5, 1}, {"ALL", 0, -1, 1}};
  int n = 0;
  for (const auto& c : cases) {
    L::deleteErrorFile();
    platform::UserDefaults::standard().set(kLogLevelKey, c.level);
    const std::string id = "redir-" + std::to_string(++n);
    auto e = VexorLogEntity::make();
    VexorAPIDC::setLgEty(e, id);  // as the transport holds back a 30002 answer's record
    // Result 30002 is nonzero, so it passes the level check even at ERROR; the empty file
    // afterwards shows that the filing step itself leaves it out.
    finish(id, 30002, {}, {}, e);
    EXPECT_TRUE(L::entries().empty()) << "a 30002 record is not filed";
    finish(id, c.first, L::kURLSessionRedirectTag, L::kFirstRedirect, e);
    // The second step runs only if the first failed. In the case {"ALL", 0, -1, 1} the first
    // result is 0, so -1 is a placeholder that is not used.
    if (c.first != 0) finish(id, c.second, L::kURLSessionRedirectTag, L::kSecondRedirect, e);
    EXPECT_EQ(L::entries().size(), c.filed) << c.level << " " << c.first << " " << c.second;
    if (c.filed) {
      // Once the record is filed, it must no longer be held under its request id.
      EXPECT_EQ(VexorAPIDC::getLgEtyfk(id), nullptr);
    }
  }
}

TEST_F(LocalLog, TheEleventhEntryPushesOutTheOldest) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  // Eleven entries against a window of ten: r1 drops out, and r2 to r11 remain in order.
  for (int i = 1; i <= 11; ++i) finish("r" + std::to_string(i), 1);
  auto got = ids();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front(), "r2");
  EXPECT_EQ(got.back(), "r11");
}

TEST_F(LocalLog, UploadDecodesAtTheCollectorAndCodeZeroEmptiesTheFile) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  finish("r1", 1);
  finish("r2", 2);
  // Each filing starts its own upload, so two records give two requests, and the later one carries
  // both entries.
  ASSERT_EQ(upload->count(), 2u);
  // A reference into the vector: it is valid only until another upload is appended, so it is used
  // up before the answers below.
  const auto& last = upload->sent.back().request;
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.url, VexorRZEUtil::getVexorLUURL());
  const std::string body(last.body.begin(), last.body.end());
  // The body must not contain the three base64 characters that have a special meaning in URLs and
  // forms.
  EXPECT_EQ(body.find_first_of("+/="), std::string::npos) << body;
  auto json = peers::razotel::decodeLogUpload(body);
  ASSERT_TRUE(json);
  auto list = platform::json::read(*json);
  ASSERT_TRUE(list && list->is_array());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(platform::get((*list)[1], "ri"), Value("r2"));
  EXPECT_EQ(Value(L::entries()), *list);

  // Upload 1 is answered twice through the same stored completion. Code 1 leaves both entries in
  // the file, and code 0 then removes them.
  upload->answer(1, "{\"code\":1}");
  L::waitUntilIdle();
  EXPECT_EQ(L::entries().size(), 2u);
  upload->answer(1, "{\"code\":0}");
  L::waitUntilIdle();
  EXPECT_TRUE(L::entries().empty());
  EXPECT_EQ(L::readContentsFromErrorFileByString(), "");
}

TEST_F(LocalLog, ARecordFiledDuringAnUploadSurvivesIt) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  finish("r1", 1);
  ASSERT_EQ(upload->count(), 1u);  // sent [r1], answer still out
  finish("r2", 2);                  // filed meanwhile
  // Upload 0 carried only r1, so its success may remove only r1. Emptying the whole file at this
  // point would lose r2, which that upload did not contain.
  upload->answer(0, "{\"code\":0}");
  L::waitUntilIdle();
  EXPECT_EQ(ids(), std::vector<std::string>{"r2"});
}

TEST_F(LocalLog, HostTimeOutReusesTheHeldBackRecord) {
  platform::UserDefaults::standard().set(kLogLevelKey, "OFF");  // direct records: whatever the level
  auto held = VexorLogEntity::make();
  held->setErrorParams("appId=app-1&sign=S");
  held->setMsg("gateway says no");
  // Held under `slow-1` only. The `fresh-` ids below have no held record, so they go through the
  // path that makes a new one.
  VexorAPIDC::setLgEty(held, "slow-1");
  // The host's cost goes in as it is; one that is not a whole number in range is never converted to one.
  struct Case {
    const char* id;
    double cost;
    // The cost as it must appear in the entry: 8000 as a whole number, 1500.5 and 1e30 still as
    // doubles, and NaN and infinity as null, because JSON has no form for them.
    Value tt;
  } cases[] = {{"slow-1", 8000, Value(8000)},
               {"fresh-1", 1500.5, Value(1500.5)},
               {"fresh-2", 1e30, Value(1e30)},
               {"fresh-3", std::numeric_limits<double>::quiet_NaN(), Value(nullptr)},
               {"fresh-4", -std::numeric_limits<double>::infinity(), Value(nullptr)}};
  for (const auto& c : cases) {
    L::deleteErrorFile();
    L::startReportLog(std::string(c.id), c.cost);
    L::waitUntilIdle();
    auto entries = L::entries();
    ASSERT_EQ(entries.size(), 1u) << c.id;
    EXPECT_EQ(platform::get(entries[0], "tt"), c.tt) << c.id;
    EXPECT_EQ(platform::get(entries[0], "rt"), Value(80301));
    EXPECT_EQ(platform::get(entries[0], "ep"), Value("请求超时"));
  }
  L::deleteErrorFile();
  // The loop deleted the earlier `slow-1` entry, so it is reported again. This also shows that the
  // held record can be used more than once.
  L::startReportLog(std::string("slow-1"), 8000);
  L::waitUntilIdle();
  const Value e = L::entries().at(0);
  EXPECT_EQ(platform::get(e, "p"), Value("appId=app-1&sign=S"));
  EXPECT_EQ(platform::get(e, "msg"), Value("gateway says no"));
  // The time comes from the held record, so the entry dates from the original request and not from
  // the moment the host gave up.
  EXPECT_EQ(platform::get(e, "t"), Value(held->date()));
  EXPECT_EQ(VexorAPIDC::getLgEtyfk("slow-1"), held) << "the held-back record stays";
}

TEST_F(LocalLog, ARecordJSONCannotHoldLeavesTheFileAlone) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  finish("r1", 1);
  // The `d` field holds raw bytes, which JSON cannot express. The record must be dropped without
  // damaging the file that already holds r1.
  L::startReportLog(Value{{"ri", "bad"}, {"d", platform::data("ab")}});
  L::waitUntilIdle();
  EXPECT_EQ(ids(), std::vector<std::string>{"r1"});
  // A further record shows that the log still works after the rejected one.
  finish("r2", 2);
  EXPECT_EQ(ids(), (std::vector<std::string>{"r1", "r2"}));
}

// Ten entries too large together for the upload's cipher must not stop uploads: each attempt drops the
// oldest entries until the rest fits, sends that and keeps it.
TEST_F(LocalLog, AFileTooLargeToEncryptDropsItsOldestEntriesUntilItFits) {
  // Ten of these make about 2.5 million characters before encryption, too much for one upload,
  // while a single one fits.
  const std::string big(250000, 'x');
  for (int i = 1; i <= 10; ++i) {
    L::startReportLog(Value{{"ri", "big-" + std::to_string(i)}, {"msg", big}});
    L::waitUntilIdle();
  }
  ASSERT_EQ(upload->count(), 10u) << "an upload was not sent";
  const auto& last = upload->sent.back().request;
  auto json = peers::razotel::decodeLogUpload(std::string(last.body.begin(), last.body.end()));
  ASSERT_TRUE(json);
  auto list = platform::json::read(*json);
  ASSERT_TRUE(list && list->is_array());
  // Fewer than ten entries proves that some were dropped; at least seven proves that no more went
  // than the size called for. The newest, big-10, must be among those kept.
  ASSERT_LT(list->size(), 10u);
  ASSERT_GE(list->size(), 7u);
  EXPECT_EQ(platform::get(list->back(), "ri"), Value("big-10"));
  EXPECT_EQ(Value(L::entries()), *list) << "the file keeps what was sent";
  // Index 9 is the tenth upload. The file equals what that upload carried, so its success leaves
  // nothing behind.
  upload->answer(9, "{\"code\":0}");
  L::waitUntilIdle();
  EXPECT_TRUE(L::entries().empty());
}

TEST_F(LocalLog, NoUploadInTheBackground) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  platform::device::update([](platform::device::Profile& p) {
    p.applicationState = platform::device::ApplicationState::Background;
  });
  finish("r1", 1);
  EXPECT_EQ(upload->count(), 0u);
  // Only the sending is held back in the background; the record is still written to the file.
  EXPECT_EQ(L::entries().size(), 1u);
}

TEST_F(LocalLog, UnreadableFileIsRewrittenWithTheNewEntry) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  // The test writes the file itself, before the log has filed anything, so the directory may not
  // exist yet.
  platform::files::createDirectories(L::getDocumentsPath());
  // Three kinds of content without usable entries: text that is not hex, an encrypted object where
  // a list belongs, and an encrypted empty list. In each case the new record must end up as the
  // sole entry.
  for (const std::string& junk : {std::string("not hex at all"), *VexorOCAESCryptEncrypt("{\"a\":1}"),
                                  *VexorOCAESCryptEncrypt("[]")}) {
    platform::files::writeFileAtomically(L::errorFilePath(), junk);
    finish("after-" + std::to_string(junk.size()), 1);
    EXPECT_EQ(ids(), std::vector<std::string>{"after-" + std::to_string(junk.size())}) << junk;
  }
}

}  // namespace
}  // namespace razotel
