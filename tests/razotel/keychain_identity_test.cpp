// The device identity kept in the keychain: made once, stable across calls, restarts and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/device/profile.h"
#include "platform/security/keychain.h"
#include "razotel_client/VexorDWMKeychain.h"
#include "razotel_client/VexorKeyChainStoreManager.h"
#include "razotel_fixture.h"

namespace razotel {
namespace {

using M = VexorKeyChainStoreManager;
// Checks the identifiers the client keeps in the keychain: a random 32-character one and a device
// code built from the vendor identifier. Each `get` call returns the stored value if it is usable
// and otherwise produces one, while the `load` calls show what was really stored. The tests share
// one process-wide keychain, so within a test the order of saving, deleting and reading decides
// the result.
class KeychainIdentity : public testing::RazotelTest {};

TEST_F(KeychainIdentity, FakeUUIDIsMadeOnceAndSurvivesARestart) {
  const std::string first = M::getFakeUUID();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }))
      << first;
  EXPECT_EQ(M::loadFakeUUID(), first);
  EXPECT_EQ(M::getFakeUUID(), first);
  // Reloading the store stands for a restart: the next read must find the value in what was
  // persisted.
  platform::security::Keychain::shared().reload();
  EXPECT_EQ(M::getFakeUUID(), first);
  M::deleteFakeUUID();
  const std::string second = M::getFakeUUID();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 32u);
}

TEST_F(KeychainIdentity, ShortStoredValueIsReplaced) {
  // Plants a value that is present but not a full identifier. The reads below show that the
  // replacement has 32 characters and was written back, not just returned.
  M::saveFakeUUID(M::kFallbackFakeUUID);
  const std::string fresh = M::getFakeUUID();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(M::loadFakeUUID(), fresh);
  // A value that is not an archived text is no identity either.
  platform::security::Keychain::shared().setPassword(M::kFakeUUIDItem, M::kFakeUUIDItem, {1, 2, 3});
  EXPECT_NE(M::getFakeUUID(), fresh);
}

TEST_F(KeychainIdentity, ThreadsOnAFreshStoreShareOneValue) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so `seen` needs no lock. `i` is captured by value because the loop goes on changing
  // it.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = M::getFakeUUID(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
  // Also compares with the store: the threads must agree on the value that was kept, not on one
  // that a later write replaced.
  EXPECT_EQ(M::loadFakeUUID(), seen.front());
}

TEST_F(KeychainIdentity, DeviceCode) {
  const std::string code = M::getUniqueCode();
  // The code is 32 hex digits without hyphens, followed by `VEXOR`, 37 characters in all.
  EXPECT_EQ(code, "6F1C1B8A2E344C9B9A570D3B6E2F4A11VEXOR");
  EXPECT_EQ(M::getUniqueCode(), code);
  platform::device::update([](platform::device::Profile& p) { p.vendorIdentifier = "11111111-2222-3333-4444-555555555555"; });
  EXPECT_EQ(M::getUniqueCode(), code) << "a stored code stays";
  // The stored code has to go first; as the check above shows, it would otherwise be returned
  // whatever the vendor identifier is.
  M::deleteUUID();
  platform::device::update([](platform::device::Profile& p) { p.vendorIdentifier.clear(); });
  EXPECT_EQ(M::getUniqueCode(), M::kFallbackUniqueCode);
  EXPECT_EQ(M::loadUUID(), "") << "the fallback is not stored";
}

TEST_F(KeychainIdentity, StoreKeepsArchivedValues) {
  VexorDWMKeychain::save("item", platform::Value{{"a", 1}});
  EXPECT_EQ(VexorDWMKeychain::load("item"), (platform::Value{{"a", 1}}));
  // The second save under the same key replaces the first value, and with it the type: a map
  // becomes a text.
  VexorDWMKeychain::save("item", "text");
  EXPECT_EQ(VexorDWMKeychain::load("item"), platform::Value("text"));
  VexorDWMKeychain::deleteWithKey("item");
  EXPECT_FALSE(VexorDWMKeychain::load("item"));
  EXPECT_EQ(platform::get(VexorDWMKeychain::getKeychainQuery("x"), "svce"), platform::Value("x"));
}

}  // namespace
}  // namespace razotel
