/*
 * Drives the simulated device through the one current profile that the whole process shares. Tests
 * load, set or edit that profile, then read it back through version checks, telephony snapshots,
 * bundle values and the cellular data notifier. A profile named by the device_profile setting is
 * picked up by the first read after reset(), so the setting has to be changed before reset() is
 * called. Failed loads are checked by the field, path or reason their error text names.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/device/application.h"
#include "platform/device/device.h"
#include "platform/device/profile.h"
#include "platform/device/telephony.h"
#include "platform/foundation/console.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"

namespace platform::device {
namespace {

class DeviceTest : public ::testing::Test {
 protected:
  // The profile outlives a test, so without this an edited system version or SIM set would carry
  // over into the next one.
  void TearDown() override { reset(); }
};

TEST_F(DeviceTest, VersionComparisons) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers, so 16.10 is above 16.4. Missing parts count as 0, which makes 16.4
  // equal to 16.4.0, and so do a part that is no number and an empty string. The result is exactly
  // -1, 0 or 1.
  const Case cases[] = {
      {"16.4.1", "16.4", 1}, {"16.4", "16.4.0", 0}, {"16.3.9", "16.4", -1}, {"16.10", "16.4", 1},
      {"9", "12.1", -1},     {"14.1", "14.1", 0},   {"13.0", "13", 0},      {"12.x", "12.0", 0},
      {"", "0", 0},          {"10", "9.9.9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  update([](Profile& p) { p.systemVersion = "14.1"; });
  // The bound is inclusive: 14.1 is at least 14.1.
  EXPECT_TRUE(systemVersionAtLeast("14.1"));
  EXPECT_FALSE(systemVersionAtLeast("16.4"));
  EXPECT_TRUE(systemVersionBelow("16.4"));
}

// The shipped profiles decode and carry the codes their carrier is detected by.
TEST_F(DeviceTest, ShippedProfilesLoad) {
  struct Case {
    const char* name;
    std::optional<std::string> mnc;
  };
  const Case cases[] = {{"razotel", "11"}, {"pelunet", "01"}, {"korvanet", "00"}, {"unknown", std::nullopt}};
  for (const auto& c : cases) {
    Error error;
    // Stops the test on failure, as the checks below would otherwise read whichever profile was
    // current before.
    ASSERT_TRUE(load(c.name, &error)) << c.name << ": " << error.description;
    // Created after the load, because a snapshot keeps the profile it read when it was made.
    TelephonyNetworkInfo info;
    auto carrier = info.dataServiceCarrier();
    EXPECT_EQ(current().name, c.name);
    // Comparing optionals lets the same line check the profile without a carrier: there both sides
    // must be empty.
    EXPECT_EQ(carrier ? std::optional(carrier->mobileNetworkCode) : std::nullopt, c.mnc) << c.name;
    if (carrier) {
      EXPECT_EQ(carrier->mobileCountryCode, "460");
    }
    // Writing a profile back gives the same profile.
    EXPECT_EQ(fromJson(toJson(current())), current()) << c.name;
  }
}

TEST_F(DeviceTest, BadProfilesAreErrors) {
  std::string dir = files::makeFreshSandbox("profiles");
  struct Case {
    const char* text;
    const char* problem;
  };
  // Each problem is a fragment the error text must contain. Wrong types, missing fields and
  // unknown words are reported by their dotted path, with array elements by index, as in
  // services[0].
  const Case cases[] = {
      {"[]", "not a dictionary"},
      {R"({"device": {"systemVersion": 16}})", "device.systemVersion"},
      {R"({"telephony": {"services": [{"carrier": null}]}})", "telephony.services[0].identifier"},
      {R"({"telephony": {"cellularDataRestriction": "maybe"}})", "telephony.cellularDataRestriction"},
      {R"({"app": {"state": "asleep"}})", "app.state"},
  };
  for (const auto& c : cases) {
    std::string path = dir + "/bad.json";
    files::writeFileAtomically(path, std::string_view(c.text));
    // A fresh Error per case, so a description left by the previous one cannot satisfy the search.
    Error error;
    EXPECT_FALSE(load(path, &error)) << c.text;
    EXPECT_NE(error.description.find(c.problem), std::string::npos) << error.description;
  }
  Error error;
  EXPECT_FALSE(load("no-such-profile", &error));
  // A name without a file fails on reading, before any decoding, so the error carries the POSIX
  // domain.
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  files::removeItem(dir);
}

// The profile the "device_profile" setting names: a name or a path that can't be read is an error naming it,
// told on the console, and the device is the built-in one without a SIM, never the Razotel profile without a
// word. Unset, the Razotel profile stands.
TEST_F(DeviceTest, ANamedProfileThatCantBeReadIsAnError) {
  const std::string dir = files::makeFreshSandbox("profile-setting");
  const std::string big = dir + "/big.json";
  // Valid JSON whose name alone is as long as the size limit; the 12 characters around it push the
  // file over, so size is the one reason to refuse it.
  ASSERT_TRUE(files::writeFileAtomically(big, "{\"name\": \"" + std::string(kMaxProfileFileBytes, 'x') + "\"}"));
  const std::string bad = dir + "/bad.json";
  ASSERT_TRUE(files::writeFileAtomically(bad, std::string_view(R"({"device": {"systemVersion": 16}})")));
  // A bare name is looked up through profilePath, while text with a slash is taken as a path.
  // /dev/zero never ends, so the limit has to stop the reading itself.
  const struct {
    std::string named;
    std::string why;
  } cases[] = {
      {"razotl", profilePath("razotl") + ": No such file or directory"},
      {dir + "/missing.json", "No such file or directory"},
      {"/dev/zero", "larger than"},
      {big, "larger than"},
      {bad, "device.systemVersion"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // The sink holds a reference to lines, which is why it is removed before the loop body ends.
    // It must be in place before current(), whose load writes the message.
    console::setSink([&](const std::string& text) { lines.push_back(text); });
    settings::set("device_profile", Value(c.named));
    reset();
    const Profile p = current();
    console::setSink(nullptr);
    EXPECT_EQ(p, Profile{}) << c.named;
    TelephonyNetworkInfo info;
    EXPECT_FALSE(info.subscriberCellularProvider()) << c.named << ": no SIM, not Razotel's";
    auto error = loadError();
    ASSERT_TRUE(error) << c.named;
    const std::string text = error->localizedDescription();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("the device profile " + c.named, 0), 0u) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    // Exactly one line: the failure is neither repeated nor left unsaid.
    EXPECT_EQ(lines, std::vector<std::string>{"tessel: " + text}) << c.named;
    Error loadFailure;
    ASSERT_TRUE(load("korvanet", &loadFailure)) << loadFailure.localizedDescription();
    EXPECT_FALSE(loadError()) << c.named << ": a profile loaded afterwards stands without the error";
  }
  settings::set("device_profile", Value("pelunet"));
  reset();
  EXPECT_EQ(current().name, "pelunet");
  EXPECT_FALSE(loadError());
  // An empty Value unsets the name. reset() leaves the setting alone, so a name left here would
  // still apply in later tests.
  settings::set("device_profile", Value());
  reset();
  EXPECT_EQ(current().name, "razotel");
  EXPECT_FALSE(loadError());
  files::removeItem(dir);
}

TEST_F(DeviceTest, DualSimFactsFollowTheProfile) {
  Profile p;
  p.systemVersion = "13.0";
  p.subscriberCarrier = Carrier{"Pelunet", "460", "01", "cn", true};
  // Three services, the last without a carrier. Data runs over the second, while subscriberCarrier
  // names the first, so a lookup that mixed the two up would show.
  p.services = {{"0000000100000001", Carrier{"Pelunet", "460", "01", "cn", true}, kRadioLTE},
                {"0000000100000002", Carrier{"Korvanet", "460", "00", "cn", true}, kRadioNR},
                {"0000000100000003", std::nullopt, ""}};
  p.dataServiceIdentifier = "0000000100000002";
  p.currentRadioAccessTechnology = kRadioLTE;
  p.privateValues = {{"_serviceSubscriberCellularProvider", {{"0000000100000002", "Korvanet"}}}};
  p.statusBar = StatusBar{"UIStatusBar_Modern", "Korvanet"};
  p.displayName = "";
  setCurrent(p);

  TelephonyNetworkInfo info;
  EXPECT_EQ(info.dataServiceCarrier()->carrierName, "Korvanet");
  // The service without a carrier is left out, which gives two entries from three, in the order of
  // the profile.
  EXPECT_EQ(info.serviceSubscriberCellularProviders().size(), 2u);
  EXPECT_EQ(info.serviceSubscriberCellularProviders()[0].first, "0000000100000001");
  EXPECT_EQ(info.serviceCurrentRadioAccessTechnology()[1].second, kRadioNR);
  EXPECT_FALSE(info.carrierForService("0000000100000003"));
  EXPECT_EQ(info.privateValue("_serviceSubscriberCellularProvider")["0000000100000002"], "Korvanet");
  // An unknown private key answers with a null value instead of throwing.
  EXPECT_TRUE(info.privateValue("_other").is_null());
  EXPECT_EQ(statusBar()->cellularEntryString, "Korvanet");

  // A snapshot keeps what it read; later reads see the change.
  update([](Profile& q) { q.dataServiceIdentifier = "0000000100000001"; });
  EXPECT_EQ(info.dataServiceCarrier()->carrierName, "Korvanet");
  EXPECT_EQ(TelephonyNetworkInfo().dataServiceCarrier()->carrierName, "Pelunet");

  // An empty display name removes the key altogether, not just its text.
  EXPECT_FALSE(has(mainBundleInfo(), "CFBundleDisplayName"));
  EXPECT_EQ(mainBundleInfoValue("CFBundleShortVersionString"), "1.0.0");
  update([](Profile& q) { q.applicationState = ApplicationState::Background; });
  EXPECT_FALSE(isForeground());
}

TEST_F(DeviceTest, CellularDataNotifierRunsOnceOnAnotherThread) {
  for (auto state : {CellularDataRestriction::NotRestricted, CellularDataRestriction::Restricted,
                     CellularDataRestriction::Unknown}) {
    update([state](Profile& p) { p.cellularDataRestriction = state; });
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    std::optional<CellularDataRestriction> seen;
    std::thread::id thread;
    {
      CellularData data;  // released before the report comes: the report still comes
      EXPECT_EQ(data.restrictedState(), state);
      data.setCellularDataRestrictionDidUpdateNotifier([&](CellularDataRestriction s) {
        // Holding the lock through notify_all keeps the waiting thread from returning, and cv from
        // being destroyed, while the notification is still under way.
        std::lock_guard lock(m);
        ++calls;
        seen = s;
        thread = std::this_thread::get_id();
        cv.notify_all();
      });
    }
    std::unique_lock lock(m);
    // The callback writes to locals of this loop pass, so the wait must see it run before they go
    // out of scope.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }));
    EXPECT_EQ(seen, state);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(DeviceTest, ConcurrentProfileChangesAreSafe) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 200; ++k) {
        // Threads 1 and 3 write versions 10.0 to 16.0 while 0 and 2 read, so reads and writes of
        // the string overlap.
        if (i % 2) update([k](Profile& p) { p.systemVersion = std::to_string(10 + k % 7) + ".0"; });
        else (void)systemVersionAtLeast("12");
      }
    });
  }
  for (auto& t : threads) t.join();
  // Both writers end with k = 199, and 199 % 7 is 3, so the last version is 13.0 whichever
  // finishes last.
  EXPECT_GE(compareVersions(systemVersion(), "10"), 0);
}

}  // namespace
}  // namespace platform::device
