// The app sandbox and file utilities: the sandbox root is the "sandbox_directory" setting (empty: "tessel/sandbox"
// in the user's data home, $XDG_DATA_HOME or ~/.local/share), with Documents, Library, Library/Caches and tmp
// beneath it (created on demand). Directories are made 0700, and one that another user owns or others can write
// in is refused; writes are atomic (temporary file + rename) and owner-only (0600). Thread-safe; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::files {

std::string sandboxPath();          // the sandbox root, as above (not created)
std::string sandboxDirectory();     // the same, created when missing
std::string documentsDirectory();   // <sandbox>/Documents
std::string libraryDirectory();     // <sandbox>/Library
std::string cachesDirectory();      // <sandbox>/Library/Caches
std::string temporaryDirectory();   // <sandbox>/tmp

// `a` + "/" + `b` (no doubled separator).
std::string join(std::string_view a, std::string_view b);

// Creates `path` and its missing parents (0700). True when it is a directory afterwards that the user owns and
// nobody else can write in, below directories that only the user or root can change (or sticky ones like
// /tmp); else false (EPERM for a directory that fails the check). The walk from the root is made once per
// directory and process: a later call for a directory that passed it stats only that directory, and walks
// again when the path no longer leads to the same private directory (removed, replaced, opened up).
bool createDirectories(const std::string& path, Error* error = nullptr);

// The whole file, or nothing (error: kPOSIXErrorDomain with errno).
std::optional<Bytes> readFile(const std::string& path, Error* error = nullptr);
std::optional<std::string> readText(const std::string& path, Error* error = nullptr);
// The whole file when it holds at most `maxBytes`; nothing when it holds more (EFBIG, after reading at most
// `maxBytes` + 1 bytes: a device or a pipe that never ends is refused too).
std::optional<std::string> readText(const std::string& path, std::size_t maxBytes, Error* error = nullptr);
// A store's file (keychain, user defaults): opened without blocking, read only when it is a regular file
// (EINVAL for a FIFO, a device or a directory) of at most `maxBytes` (EFBIG beyond); ENOENT when missing.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, Error* error = nullptr);

// Writes through a temporary file in the same directory, fsyncs, renames over `path`; mode 0600.
// The parent directory must exist. On failure `path` keeps its earlier content.
bool writeFileAtomically(const std::string& path, const Bytes& bytes, Error* error = nullptr);
bool writeFileAtomically(const std::string& path, std::string_view text, Error* error = nullptr);
// The same without the fsync: readers, and a crash of the process, still see the old or the new content
// whole, but a power loss may lose the latest write. For stores the platform itself persists lazily (user
// defaults), where a wait for the disk on every write would hold up the caller.
bool writeFileReplacing(const std::string& path, std::string_view text, Error* error = nullptr);
// Empties `path` when it is a regular file of this user (a symbolic link is not followed): in place, in one
// step, so a reader sees its old content or none, without the temporary file and rename writeFileReplacing
// costs; mode 0600. False (and `error`) when there is no such file or it can't be emptied: nothing changed.
bool truncateFile(const std::string& path, Error* error = nullptr);
// Rewrites `path` in place: truncated, then `text` written (made, mode 0600, when missing; only a regular file of
// this user, a symbolic link is not followed). No temporary file and no rename, so no new file each time (the
// file system's cost of a replacement, per write); but a reader, or a crash, may find part of the new text.
// For files whose readers take a damaged file as empty (a log). False (and `error`) on failure.
bool writeFileInPlace(const std::string& path, std::string_view text, Error* error = nullptr);

// An exclusive lock on a directory (flock), between processes and between stores of one process; held until
// destroyed. Every writer of a store's files holds it from reading the file it changes until its temporary
// copy is renamed over it, so a store re-reads, changes and writes as one step, and a temporary file found
// while holding the lock belongs to a writer that died. Blocks while another holder has it.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool locked() const { return fd_ >= 0; }  // false when the directory could not be opened

 private:
  int fd_ = -1;
};

// Removes, from `directory`, the temporary copies the two writers above left behind when their process died
// before the rename ("<file>.tmp.<pid>.<n>"), for every <file> that `ofStore` accepts. Call with the
// directory's lock held, where every writer of those files takes it.
void removeStaleTemporaries(const std::string& directory, const std::function<bool(std::string_view file)>& ofStore);

// Removes a file, or a directory with everything in it; true when nothing is left at `path`.
bool removeItem(const std::string& path, Error* error = nullptr);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

// What tells one version of a file from another without reading it: its device and inode, its size, and the
// times of its last write and last change (the change time can't be set back).
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified = 0, changed = 0;  // ns since the epoch
  bool operator==(const FileStamp&) const = default;
};
// How long ago a file's last change must be for its stamp to tell every later change: a file system keeps
// times at a coarse step, and a change within the same step as the last one may leave the stamp as it was.
inline constexpr std::int64_t kFileStampSettleNs = 2'000'000'000;
// The stamp of the regular file at `path` (links followed) when its last change is at least `settleNs`
// ago by the system clock; nothing otherwise (also when it is missing or no regular file):
// the caller then reads the file.
std::optional<FileStamp> settledFileStamp(const std::string& path, std::int64_t settleNs = kFileStampSettleNs);

// Bytes available to an unprivileged user on the file system holding `path` (statvfs); nothing on error.
std::optional<std::uint64_t> freeSpace(const std::string& path);
std::optional<std::uint64_t> totalSpace(const std::string& path);

// Tests and tools: a new empty directory "tessel-<tag>-XXXXXX" under the system's temp dir, removed with
// everything in it when the process exits normally. Returns its path.
std::string makeTemporaryDirectory(std::string_view tag);
// Removes the directories above that this process made, now: for a process that ends with _exit.
void removeTemporaryDirectories();

// Tests: makes such a directory, points "sandbox_directory" at it, and restarts the user defaults on it.
// Returns its path.
std::string makeFreshSandbox(std::string_view tag = "sandbox");

}  // namespace platform::files
