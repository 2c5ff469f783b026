// The app's preferences store: the standard domain, named persistent domains (one file each) and volatile
// (process-lifetime) domains, holding Values. Files live under <sandbox>/Library/Preferences/, written
// atomically with owner-only permissions; a file that can't be read or parsed (not a regular file, over
// kMaxDefaultsFileBytes, nested deeper than the JSON reader takes) counts as empty. A write that fails is
// reported and not kept: what the store holds is what its files hold. Several processes may share the
// sandbox: a write takes the directory's lock and re-reads the domain's file first, so one process's keys
// don't overwrite another's; temporary copies left by a writer that died are removed when the store opens
// the sandbox. Thread-safe: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

// Status of a write, as the keychain reports it.
inline constexpr std::int32_t kDefaultsSuccess = 0;
inline constexpr std::int32_t kDefaultsIOError = -36;  // the domain's file could not be written (disk full, read-only)

// The largest preferences file the store reads.
inline constexpr std::size_t kMaxDefaultsFileBytes = 16 * 1024 * 1024;
// Seconds a change made with setCoalesced may wait for its write (with the changes made meanwhile).
inline constexpr double kDefaultsCoalesceDelay = 1.0;

class UserDefaults {
 public:
  // The process-wide standard store (file "_standard.json" beside the persistent domains).
  static UserDefaults& standard();

  // --- standard domain ----------------------------------------------------------------------------
  // The value under `key`, or null when absent.
  Value object(std::string_view key) const;
  bool has(std::string_view key) const;
  // Typed readers: the fallback when absent or of another kind (numeric text counts for integer/number).
  std::string string(std::string_view key, std::string_view fallback = {}) const;
  std::int64_t integer(std::string_view key, std::int64_t fallback = 0) const;
  double number(std::string_view key, double fallback = 0) const;
  bool boolean(std::string_view key, bool fallback = false) const;
  Bytes data(std::string_view key) const;
  // Stores `v` under `key` and writes the domain's file (a null value removes the key). kDefaultsSuccess, or
  // kDefaultsIOError when the file could not be written: the key then keeps its earlier value.
  std::int32_t set(std::string_view key, Value v);
  std::int32_t remove(std::string_view key);
  // Stores `v` under `key` (null: removes it) for a write that is coalesced with the other changes, as the
  // phone's defaults persist: every read sees it at once; its file gets it within kDefaultsCoalesceDelay (on
  // a global-queue thread), or earlier with the next set/remove, synchronize, reloadFromDisk, a switch of the
  // sandbox, or the process's exit. For values written often that the file may get late (a counter). The
  // domain's first file is written at once. A write that fails makes the next synchronize() answer false, and
  // what the key reads then is what the file holds.
  void setCoalesced(std::string_view key, Value v);
  // Writes the coalesced changes; then every write is in its file (handed to the system, not flushed to the
  // disk: as on the phone, a power loss may lose the latest writes); false when a write of the standard domain
  // failed since the last call (or its file has gone while it holds values).
  bool synchronize();
  // A copy of the whole standard domain (a dictionary).
  Value dictionaryRepresentation() const;

  // --- named persistent domains (survive restarts) -------------------------------------------------
  // Domain names are plain file names: empty names, "/" , NUL and a leading "." are refused (nothing
  // is stored, null is read).
  // The domain's dictionary, or null when there is none.
  Value persistentDomain(std::string_view name) const;
  // Replaces the domain with `dictionary` (anything but a dictionary is ignored); true when written (the
  // domain keeps its earlier content otherwise).
  bool setPersistentDomain(const Value& dictionary, std::string_view name);
  // True when no file of the domain is left.
  bool removePersistentDomain(std::string_view name);

  // --- volatile domains (lost when the process ends) ------------------------------------------------
  Value volatileDomain(std::string_view name) const;  // null when none
  void setVolatileDomain(const Value& dictionary, std::string_view name);
  void removeVolatileDomain(std::string_view name);

  // --- tests ----------------------------------------------------------------------------------------
  // Simulates an app restart: forgets volatile domains and every cached domain, so the next read comes
  // from disk. Switching the "sandbox_directory" setting has the same effect on the next call.
  static void reloadFromDisk();

  // The preferences directory of the current sandbox: <sandbox>/Library/Preferences.
  static std::string preferencesDirectory();

 private:
  UserDefaults() = default;
};

}  // namespace platform
