#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/archive.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"

namespace platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { sandbox_ = files::makeFreshSandbox("defaults"); }
  void TearDown() override { files::removeItem(sandbox_); }
  std::string prefs(const std::string& file) { return sandbox_ + "/Library/Preferences/" + file; }
  // Runs `f` on a disk that takes no more than 1 KiB a file (the file-size limit stands in for a full disk);
  // false when the limit could not be set.
  template <class F>
  static bool withFullDisk(F&& f) {
    struct rlimit saved {};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = 1024;
    const bool limited = ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
    if (limited) f();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    return limited;
  }
  std::string sandbox_;
  UserDefaults& defaults_ = UserDefaults::standard();
};

TEST_F(UserDefaultsTest, StandardValuesSurviveARestartWithTheirKinds) {
  Value values = {{"text", "ALL"},          {"integer", 1700000000123LL}, {"double", 1.5},
                  {"bool", true},           {"numericText", "100"},       {"nested", {{"a", {1, "2", nullptr}}}},
                  {"$data", "looks tagged"}};
  for (auto it = values.begin(); it != values.end(); ++it) defaults_.set(it.key(), it.value());
  defaults_.set("bytes", data(Bytes{0, 1, 0xfe, 0xff}));
  // A dictionary that looks like the file's own data tag must read back as a dictionary.
  defaults_.set("tagLike", Value{{"$data", "AAE="}});
  EXPECT_TRUE(defaults_.synchronize());

  UserDefaults::reloadFromDisk();
  for (auto it = values.begin(); it != values.end(); ++it) EXPECT_EQ(defaults_.object(it.key()), it.value()) << it.key();
  EXPECT_EQ(defaults_.data("bytes"), (Bytes{0, 1, 0xfe, 0xff}));
  EXPECT_EQ(defaults_.object("tagLike"), (Value{{"$data", "AAE="}}));
  EXPECT_EQ(defaults_.integer("numericText"), 100);
  EXPECT_DOUBLE_EQ(defaults_.number("numericText"), 100);
  EXPECT_DOUBLE_EQ(defaults_.number("double"), 1.5);
  EXPECT_DOUBLE_EQ(defaults_.number("text", 7), 7) << "text that is no number gives the fallback";
  EXPECT_EQ(defaults_.string("integer", "fallback"), "fallback");
  EXPECT_TRUE(defaults_.object("integer").is_number_integer());

  defaults_.remove("text");
  UserDefaults::reloadFromDisk();
  EXPECT_FALSE(defaults_.has("text"));
  EXPECT_TRUE(defaults_.has("bool"));
}

TEST_F(UserDefaultsTest, FilesAreOwnerOnly) {
  defaults_.set("k", "v");
  ASSERT_TRUE(defaults_.setPersistentDomain(Value{{"k", 1}}, "com.example.domain"));
  for (const char* f : {"_standard.json", "com.example.domain.json"}) {
    struct stat st;
    ASSERT_EQ(::stat(prefs(f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

TEST_F(UserDefaultsTest, CorruptOrForeignFilesReadAsEmpty) {
  files::createDirectories(sandbox_ + "/Library/Preferences");
  const char* contents[] = {"", "{", "not json", "[1,2]", "{\"format\":\"other\",\"values\":{\"k\":1}}",
                            "{\"format\":\"tessel-defaults-1\",\"values\":{\"k\":{\"$data\":\"***\"}}}"};
  for (const char* text : contents) {
    ASSERT_TRUE(files::writeFileAtomically(prefs("_standard.json"), std::string_view(text)));
    // The same text goes into both files, because the standard store and the named domains must
    // each cope with it. The last text has the right format mark but a data tag that can't be
    // decoded.
    ASSERT_TRUE(files::writeFileAtomically(prefs("dom.json"), std::string_view(text)));
    UserDefaults::reloadFromDisk();
    EXPECT_TRUE(defaults_.object("k").is_null()) << text;
    EXPECT_TRUE(defaults_.persistentDomain("dom").is_null()) << text;
  }
  // A corrupt file is replaced by the next write.
  defaults_.set("k", 2);
  UserDefaults::reloadFromDisk();
  EXPECT_EQ(defaults_.object("k"), 2);
}

TEST_F(UserDefaultsTest, AFifoAtADomainsPathNeitherBlocksNorCounts) {
  files::createDirectories(sandbox_ + "/Library/Preferences");
  ASSERT_EQ(::mkfifo(prefs("_standard.json").c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return defaults_.object("k"); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the defaults blocked on the FIFO";
    ::close(::open(prefs("_standard.json").c_str(), O_WRONLY | O_NONBLOCK));  // let the blocked reader go
  }
  EXPECT_TRUE(read.get().is_null());
  EXPECT_EQ(defaults_.set("k", 1), kDefaultsSuccess);  // replaced by a real file
  UserDefaults::reloadFromDisk();
  EXPECT_EQ(defaults_.object("k"), 1);
}

// A disk that takes no more (the file-size limit stands in for a full disk): the failed write is reported,
// not kept in memory, and the earlier values stay, also after a restart.
TEST_F(UserDefaultsTest, AFailedWriteIsReportedAndNotKept) {
  ASSERT_EQ(defaults_.set("small", 1), kDefaultsSuccess);
  ASSERT_TRUE(defaults_.setPersistentDomain(Value{{"k", "old"}}, "dom"));
  ASSERT_TRUE(defaults_.synchronize());

  const std::string big(4096, 'x');
  std::int32_t setStatus = kDefaultsSuccess;
  bool domainWritten = true;
  ASSERT_TRUE(withFullDisk([&] {
    setStatus = defaults_.set("big", big);
    domainWritten = defaults_.setPersistentDomain(Value{{"k", big}}, "dom");
  }));

  EXPECT_EQ(setStatus, kDefaultsIOError);
  EXPECT_FALSE(domainWritten);
  EXPECT_FALSE(defaults_.has("big"));
  EXPECT_EQ(defaults_.object("small"), 1);
  EXPECT_EQ(defaults_.persistentDomain("dom"), (Value{{"k", "old"}}));
  EXPECT_FALSE(defaults_.synchronize()) << "the failed write is reported once";
  EXPECT_TRUE(defaults_.synchronize());
  UserDefaults::reloadFromDisk();
  EXPECT_FALSE(defaults_.has("big"));
  EXPECT_EQ(defaults_.object("small"), 1);
  EXPECT_EQ(defaults_.persistentDomain("dom"), (Value{{"k", "old"}}));
}

// The values the standard domain's file holds now (null when it has none).
Value standardFile(const std::string& sandbox) {
  auto text = files::readText(sandbox + "/Library/Preferences/_standard.json");
  if (!text) return Value();
  return get(json::read(*text).value_or(Value()), "values");
}

// Coalesced changes: read at once, in the file once for a burst (later, by the store's own task, or at the next
// write or synchronize), merged with what another process wrote meanwhile, and kept after a restart.
TEST_F(UserDefaultsTest, CoalescedChangesAreReadAtOnceAndWrittenOnceForABurst) {
  EXPECT_EQ(defaults_.remove("absent"), kDefaultsSuccess);
  defaults_.setCoalesced("absent", Value());
  EXPECT_TRUE(defaults_.synchronize());
  EXPECT_FALSE(files::exists(prefs("_standard.json"))) << "removing what is not there writes nothing";
  defaults_.setCoalesced("first", 1);
  EXPECT_EQ(get(standardFile(sandbox_), "first"), 1) << "the domain's first file is written at once";
  const auto written = files::readText(prefs("_standard.json"));
  for (int i = 1; i <= 50; ++i) {
    defaults_.setCoalesced("count", i);
    ASSERT_EQ(defaults_.integer("count"), i);
  }
  defaults_.setCoalesced("first", Value());
  EXPECT_FALSE(defaults_.has("first"));
  EXPECT_EQ(files::readText(prefs("_standard.json")), written) << "no write per change";

  // Another process writes the file meanwhile: its key stays, and so do the changes not yet written.
  ASSERT_TRUE(files::writeFileReplacing(
      prefs("_standard.json"),
      json::write(Value{{"format", "tessel-defaults-1"}, {"values", {{"first", 1}, {"theirs", "x"}}}})));
  ASSERT_EQ(defaults_.set("mine", 2), kDefaultsSuccess);
  EXPECT_EQ(standardFile(sandbox_), (Value{{"theirs", "x"}, {"count", 50}, {"mine", 2}}))
      << "a write takes the coalesced changes with it";

  // Written by the store itself, for every later burst too.
  for (int count : {51, 52}) {
    defaults_.setCoalesced("count", count);
    const auto due = std::chrono::steady_clock::now() + std::chrono::duration<double>(kDefaultsCoalesceDelay + 4);
    while (get(standardFile(sandbox_), "count") != count && std::chrono::steady_clock::now() < due) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(get(standardFile(sandbox_), "count"), count);
  }

  defaults_.setCoalesced("count", 53);
  EXPECT_TRUE(defaults_.synchronize());
  EXPECT_EQ(get(standardFile(sandbox_), "count"), 53);
  defaults_.setCoalesced("count", 53);
  UserDefaults::reloadFromDisk();
  EXPECT_EQ(defaults_.integer("count"), 53);
  EXPECT_EQ(defaults_.string("theirs"), "x");
}

// Coalesced changes go to the sandbox they were made in, a removed sandbox is not made again, and a write that
// fails is reported by synchronize and not kept.
TEST_F(UserDefaultsTest, CoalescedChangesStayInTheirSandboxAndAFailedWriteIsNotKept) {
  defaults_.setCoalesced("k", 1);
  defaults_.setCoalesced("k", 2);
  const std::string other = files::makeFreshSandbox("defaults-other");
  EXPECT_FALSE(defaults_.has("k"));
  EXPECT_EQ(get(standardFile(sandbox_), "k"), 2);
  EXPECT_TRUE(standardFile(other).is_null());

  defaults_.setCoalesced("k", 1);
  defaults_.setCoalesced("k", 3);
  files::removeItem(other);
  settings::set("sandbox_directory", Value(sandbox_));
  defaults_.setCoalesced("n", 5);  // the first call on the sandbox set again
  EXPECT_EQ(defaults_.integer("k"), 2);
  EXPECT_EQ(defaults_.integer("n"), 5);
  EXPECT_FALSE(files::exists(other)) << "the removed sandbox is not made again";

  bool synchronized = true;
  ASSERT_TRUE(withFullDisk([&] {
    defaults_.setCoalesced("k", 4);
    defaults_.setCoalesced("big", std::string(4096, 'x'));
    synchronized = defaults_.synchronize();
  }));
  EXPECT_FALSE(synchronized);
  EXPECT_FALSE(defaults_.has("big"));
  EXPECT_EQ(defaults_.integer("k"), 2) << "what the file holds";
  EXPECT_TRUE(defaults_.synchronize());
  // Nor do the lost changes come back with a later write after another process's.
  ASSERT_TRUE(files::writeFileReplacing(
      prefs("_standard.json"), json::write(Value{{"format", "tessel-defaults-1"}, {"values", {{"k", 2}, {"theirs", 1}}}})));
  ASSERT_EQ(defaults_.set("after", 1), kDefaultsSuccess);
  EXPECT_EQ(standardFile(sandbox_), (Value{{"k", 2}, {"theirs", 1}, {"after", 1}}));
}

TEST_F(UserDefaultsTest, StoredNumbersNoIntegerHoldsReadAsTheFallback) {
  files::createDirectories(sandbox_ + "/Library/Preferences");
  // As a file may hold them: numbers beyond 64 bits are read as doubles.
  ASSERT_TRUE(files::writeFileAtomically(
      prefs("_standard.json"),
      std::string_view("{\"format\":\"tessel-defaults-1\",\"values\":{\"big\":123456789012345678901234567890,"
                       "\"small\":-1e300,\"edge\":9223372036854775808.0,\"whole\":-7.9,\"max\":9223372036854775807}}")));
  UserDefaults::reloadFromDisk();
  // 42 is the fallback. "edge" is 2^63, one more than INT64_MAX, so it must be caught before the
  // cast, which is undefined in C++ for a double out of range. -7.9 is cut towards zero to -7.
  // "max" has to stay an integer while it is read: as a double it would round up to 2^63 and be
  // refused.
  struct Case {
    const char* key;
    std::int64_t expected;
  } cases[] = {{"big", 42}, {"small", 42}, {"edge", 42}, {"whole", -7}, {"max", INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(defaults_.integer(c.key, 42), c.expected) << c.key;
}

TEST_F(UserDefaultsTest, PersistentDomainsOutliveTheProcessVolatileOnesDoNot) {
  const std::string key = "com.korv.sdk.userdefaults.scrip";
  // The same key names the domain and the entry in it. The entry holds archive bytes wrapped as
  // data, so reading it back takes bytesOf() and then unarchive().
  Value record = {{key, data(archive::archive(Value{{"phonescrip", "abc"}}))}};
  ASSERT_TRUE(defaults_.setPersistentDomain(record, key));
  // Stored under the same name as the persistent domain and with another shape, so a mix-up of the
  // two would show in the checks that follow.
  defaults_.setVolatileDomain(Value{{key, {{"phonescrip", "abc"}}}}, key);
  EXPECT_EQ(defaults_.volatileDomain(key)[key]["phonescrip"], "abc");
  // Domains and the standard store are separate.
  EXPECT_FALSE(defaults_.has(key));

  UserDefaults::reloadFromDisk();
  EXPECT_TRUE(defaults_.volatileDomain(key).is_null());
  Value read = defaults_.persistentDomain(key);
  ASSERT_TRUE(read.is_object());
  EXPECT_EQ(archive::unarchive(bytesOf(read[key]), archive::kDictionary), (Value{{"phonescrip", "abc"}}));

  defaults_.removePersistentDomain(key);
  UserDefaults::reloadFromDisk();
  EXPECT_TRUE(defaults_.persistentDomain(key).is_null());
  // Removal deletes the file; an emptied file left behind would fail here.
  EXPECT_FALSE(files::exists(prefs(key + ".json")));
}

TEST_F(UserDefaultsTest, UnsafeDomainNamesAreRefused) {
  // Files those names would reach: the standard domain's own, and one outside the preferences.
  defaults_.set("k", 1);
  files::createDirectories(sandbox_ + "/Library/a");
  const std::string outside = "{\"format\":\"tessel-defaults-1\",\"values\":{\"k\":1}}";
  for (const char* file : {"/Library/escape.json", "/Library/a/b.json"}) {
    ASSERT_TRUE(files::writeFileAtomically(sandbox_ + file, std::string_view(outside)));
  }
  for (const char* name : {"", "../escape", "a/b", ".hidden", "_standard", "../a/b"}) {
    EXPECT_FALSE(defaults_.setPersistentDomain(Value{{"k", 2}}, name)) << name;
    EXPECT_TRUE(defaults_.persistentDomain(name).is_null()) << name;
  }
  EXPECT_EQ(defaults_.object("k"), 1);
  UserDefaults::reloadFromDisk();
  EXPECT_EQ(defaults_.object("k"), 1);
  for (const char* file : {"/Library/escape.json", "/Library/a/b.json"}) {
    EXPECT_EQ(files::readText(sandbox_ + file), outside) << file << " is not written";
  }
  EXPECT_FALSE(defaults_.setPersistentDomain(Value("not a dictionary"), "ok"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        // Four threads write 25 keys each, all different, which makes 100. If two writers saved
        // from the same older state, one's key would be missing from the count.
        defaults_.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
        (void)defaults_.object("k0-0");
      }
    });
  }
  for (auto& w : writers) w.join();
  UserDefaults::reloadFromDisk();
  EXPECT_EQ(defaults_.dictionaryRepresentation().size(), 100u);
}

TEST_F(UserDefaultsTest, AFreshSandboxStartsEmpty) {
  defaults_.set("k", 1);
  defaults_.setVolatileDomain(Value{{"v", 1}}, "vol");
  std::string other = files::makeFreshSandbox("defaults-other");
  EXPECT_FALSE(defaults_.has("k"));
  // A change of the setting alone is picked up on the next call, the volatile domains with it; back on the
  // first sandbox its file is read again.
  settings::set("sandbox_directory", Value(sandbox_));
  EXPECT_EQ(defaults_.object("k"), 1);
  EXPECT_TRUE(defaults_.volatileDomain("vol").is_null());
  defaults_.setVolatileDomain(Value{{"v", 2}}, "vol");
  settings::set("sandbox_directory", Value(other));
  defaults_.setVolatileDomain(Value{{"v", 3}}, "vol");  // the first call on the other sandbox
  EXPECT_EQ(defaults_.volatileDomain("vol"), (Value{{"v", 3}}));
  EXPECT_FALSE(defaults_.has("k"));
  // A write as the first call after a switch goes to the sandbox set now.
  settings::set("sandbox_directory", Value(sandbox_));
  ASSERT_EQ(defaults_.set("n", 1), kDefaultsSuccess);
  EXPECT_EQ(get(standardFile(sandbox_), "n"), 1);
  settings::set("sandbox_directory", Value(other));
  ASSERT_EQ(defaults_.set("n", 2), kDefaultsSuccess);
  EXPECT_EQ(get(standardFile(other), "n"), 2);
  EXPECT_EQ(get(standardFile(sandbox_), "n"), 1);
  settings::set("sandbox_directory", Value(sandbox_));
  files::removeItem(other);
}

}  // namespace
}  // namespace platform
