// The app's keychain: generic-password items by (service, account) and key items by application tag, kept
// across launches in one file per store under <sandbox>/Library/Keychains (sandbox = setting
// "sandbox_directory"). Every call is atomic under the store's lock and may come from any thread; callers that
// delete and re-add an item before each use run that sequence inside transaction() so no other thread's delete
// comes between their add and their lookup; the file is written once when the transaction ends, and not at
// all when the store's contents are what the file already holds. A file that can't be read or parsed (not a
// regular file, over kMaxKeychainFileBytes, nested deeper than the JSON reader takes) reads as an empty store.
// Several processes may share the file: a change takes the directory's lock, re-reads the file when another
// writer changed it, and writes before letting go, so no process's items are lost; temporary copies left by
// a writer that died are removed when the store opens its file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/files.h"
#include "platform/foundation/value.h"

namespace platform::security {

// The keychain's status codes (OSStatus values of the phone platform).
inline constexpr std::int32_t kKeychainSuccess = 0;               // errSecSuccess
inline constexpr std::int32_t kKeychainParam = -50;               // errSecParam: empty service/tag
inline constexpr std::int32_t kKeychainDuplicateItem = -25299;    // errSecDuplicateItem
inline constexpr std::int32_t kKeychainItemNotFound = -25300;     // errSecItemNotFound
inline constexpr std::int32_t kKeychainIOError = -36;             // errSecIO: the store file can't be written

// The largest keychain file the store reads; a larger one is not a keychain of ours.
inline constexpr std::size_t kMaxKeychainFileBytes = 16 * 1024 * 1024;

enum class KeyClass { publicKey, privateKey, symmetric };

class Keychain {
 public:
  // The app's default store, file "<sandbox>/Library/Keychains/default.keychain" (following the sandbox
  // setting, see useDirectory).
  static Keychain& shared();

  // A store named `name` (file "<name>.keychain") in `directory`; empty `directory` = the sandbox's
  // Library/Keychains (see useDirectory). The file is read at construction.
  explicit Keychain(std::string name = "default", std::string directory = {});

  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // Generic passwords. add: kKeychainDuplicateItem when (service, account) exists. update: replaces the
  // value, kKeychainItemNotFound when absent. set: adds or replaces.
  std::int32_t addPassword(std::string_view service, std::string_view account, const Bytes& value);
  std::int32_t updatePassword(std::string_view service, std::string_view account, const Bytes& value);
  std::int32_t setPassword(std::string_view service, std::string_view account, const Bytes& value);
  std::optional<Bytes> password(std::string_view service, std::string_view account) const;
  std::int32_t deletePassword(std::string_view service, std::string_view account);
  // Sets the password of (service, account), or with nothing deletes it, without waiting for the disk: the
  // store holds the change at once (every read in this process sees it) and the file gets it a moment later
  // (laterDelay, from the global queue), at exit, or with the next change written at once. A change undone
  // before then (an item set and deleted again) writes nothing at all. For items a crash may lose, such as a
  // cache of answers. A write that fails is not reported here: the changes are dropped then, and the store
  // holds what the file holds. Changes pending when the store moves to another file are dropped with the old
  // file's items.
  std::int32_t setPasswordLater(std::string_view service, std::string_view account, std::optional<Bytes> value);
  // Writes the changes of setPasswordLater now: kKeychainSuccess, also when there were none; on
  // kKeychainIOError the changes are dropped.
  std::int32_t writePending();
  // How long setPasswordLater's changes wait for their write (500 ms).
  void setLaterDelay(std::chrono::milliseconds delay);
  // Whether the store's folder is there for its file (made when missing) and takes files: what a caller of
  // setPasswordLater checks when a store that cannot be written must not hold its change even for a moment.
  // A write may still fail later (a full disk); setPasswordLater's change is dropped then.
  bool writable() const;

  // Key items by application tag (the tag's bytes, usually a UTF-8 text). add: kKeychainDuplicateItem when
  // the tag exists.
  std::int32_t addKey(const Bytes& tag, const Bytes& keyData, KeyClass keyClass = KeyClass::publicKey);
  std::optional<Bytes> key(const Bytes& tag) const;
  std::int32_t deleteKey(const Bytes& tag);
  // Delete + add + copy as one step: the stored key data, or nothing when the store refuses it.
  std::optional<Bytes> replaceKey(const Bytes& tag, const Bytes& keyData, KeyClass keyClass = KeyClass::publicKey);

  // Runs `body` with the store's (recursive) lock held, so several calls above form one atomic step.
  void transaction(const std::function<void(Keychain&)>& body);

  // Drops every item (and the file).
  void clear();
  // Re-reads the file, as a restart of the app would (changes made in memory are always already on disk).
  void reload();
  // Points the store at another directory and loads what is there. Empty = follow the sandbox: the store
  // then lives in <sandbox>/Library/Keychains of the current "sandbox_directory" setting, and a change of
  // that setting is picked up (the new file loaded) on the next call, as with a fresh app install.
  void useDirectory(std::string directory);
  // The file this store lives in.
  std::string path() const;

 private:
  struct KeyItem {
    KeyClass keyClass = KeyClass::publicKey;
    Bytes data;
  };
  // A change in progress: the directory's lock is held and the items are the file's, from the outermost
  // change (a call that writes, or a transaction) until it has written.
  class Editing;
  std::string currentPath() const;
  void sync() const;                    // loads the file when the store's path changed
  // Opens the file at `path`: removes stale temporary copies of it and reads it.
  void loadLocked(const std::string& path) const;
  // The items of the file's `text` (none when nothing could be read).
  void applyFileLocked(const std::optional<std::string>& text) const;
  void refreshLocked() const;           // re-reads the file when it is not what this store last saw
  std::int32_t saveLocked() const;      // kKeychainSuccess or kKeychainIOError; deferred inside a transaction
  std::int32_t writeLocked() const;     // writes the file unless it already holds the store's contents

  mutable std::recursive_mutex mutex_;
  std::string name_;
  std::string directory_;               // empty: follow the sandbox setting
  mutable std::string loadedPath_;      // the file the items below came from
  mutable std::map<std::pair<std::string, std::string>, Bytes> passwords_;  // (service, account) -> data
  mutable std::map<Bytes, KeyItem> keys_;                                    // application tag -> key
  // What the file holds as far as this store knows (written or read by it): a save of the same text is skipped.
  mutable std::string diskPath_;
  mutable std::string diskText_;
  int transactionDepth_ = 0;
  mutable bool savePending_ = false;
  mutable int editDepth_ = 0;
  mutable std::unique_ptr<files::DirectoryLock> directoryLock_;
  // Changes of setPasswordLater not yet in the file: (service, account) -> value, nothing for a delete.
  mutable std::map<std::pair<std::string, std::string>, std::optional<Bytes>> later_;
  std::chrono::milliseconds laterDelay_{500};
  // The write the global queue makes later finds the store through this (cleared when the store goes).
  struct LaterWrite {
    std::mutex mutex;
    Keychain* store = nullptr;
  };
  std::shared_ptr<LaterWrite> laterWrite_ = std::make_shared<LaterWrite>();
  void applyLaterLocked() const;  // lays the pending changes over the items read from the file

 public:
  ~Keychain();
};

}  // namespace platform::security
