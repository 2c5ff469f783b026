#include "platform/foundation/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

void setPosixError(Error* error, int code, const std::string& what) {
  if (error) *error = Error(kPOSIXErrorDomain, code, what + ": " + std::strerror(code));
}

std::string ensured(const std::string& path) {
  createDirectories(path);
  return path;
}

// The user's own data directory: $XDG_DATA_HOME, else ~/.local/share (the home from the password database
// when HOME is unset).
std::string dataHome() {
  // A relative XDG_DATA_HOME is ignored, since it would make the location depend on the working
  // directory; HOME gets the same test below.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) home = "/";
  return join(home, ".local/share");
}

// A directory we keep our data in: ours, and nobody else can change what is in it.
bool isPrivateDirectory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A directory above it: the owner or root owns it, and others can write in it only when it is sticky (/tmp).
bool isSafeParent(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Directories that passed createDirectories' walk in this process, with the identity they had then.
struct CheckedDirectories {
  std::mutex mutex;
  std::map<std::string, std::pair<dev_t, ino_t>, std::less<>> checked;
};
CheckedDirectories& checkedDirectories() {
  static CheckedDirectories& c = *new CheckedDirectories;
  return c;
}

// True when `full` passed the walk before and still leads to that same private directory.
bool stillChecked(const std::string& full) {
  CheckedDirectories& c = checkedDirectories();
  std::pair<dev_t, ino_t> identity;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.checked.find(full);
    if (it == c.checked.end()) return false;
    identity = it->second;
  }
  struct stat st {};
  if (::stat(full.c_str(), &st) == 0 && isPrivateDirectory(st) && st.st_dev == identity.first &&
      st.st_ino == identity.second) {
    return true;
  }
  std::lock_guard lock(c.mutex);
  c.checked.erase(full);
  return false;
}

// An absolute path without empty, "." or ".." components and without a trailing '/' (the root aside): one
// that the normalisation leaves as it is.
bool isNormalAbsolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

void rememberChecked(const std::string& full, const struct stat& st) {
  CheckedDirectories& c = checkedDirectories();
  std::lock_guard lock(c.mutex);
  c.checked[full] = {st.st_dev, st.st_ino};
}

}  // namespace

std::string sandboxPath() {
  std::string dir = settings::string("sandbox_directory");
  if (dir.empty()) dir = join(dataHome(), "tessel/sandbox");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string sandboxDirectory() { return ensured(sandboxPath()); }

std::string documentsDirectory() { return ensured(join(sandboxDirectory(), "Documents")); }
std::string libraryDirectory() { return ensured(join(sandboxDirectory(), "Library")); }
std::string cachesDirectory() { return ensured(join(sandboxDirectory(), "Library/Caches")); }
std::string temporaryDirectory() { return ensured(join(sandboxDirectory(), "tmp")); }

// Leading slashes of `b` are dropped, so an absolute `b` can't replace `a`: "/a/" and "/b" give
// "/a/b". With an empty `a` the result is relative: "" and "/x" give "x".
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  if (out.empty()) return std::string(b);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

bool createDirectories(const std::string& path, Error* error) {
  if (path.empty()) {
    setPosixError(error, EINVAL, "empty path");
    return false;
  }
  std::string full;
  if (isNormalAbsolute(path)) {
    full = path;  // already what the normalisation below would make of it
  } else {
    std::error_code ec;
    full = fs::absolute(path, ec).lexically_normal().string();
    if (ec || full.empty()) {
      setPosixError(error, ec ? ec.value() : EINVAL, path);
      return false;
    }
    while (full.size() > 1 && full.back() == '/') full.pop_back();
  }
  if (stillChecked(full)) return true;
  // From the root down: every directory made here is 0700; the last one must be private and the ones
  // above it safe, whether they were there already or not.
  std::size_t at = 0;
  while (at != std::string::npos) {
    std::size_t next = full.find('/', at + 1);
    std::string part = full.substr(0, next == std::string::npos ? full.size() : next);
    at = next;
    if (part.empty()) part = "/";
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0) {
      if (errno != ENOENT || (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) || ::stat(part.c_str(), &st) != 0) {
        setPosixError(error, errno, part);
        return false;
      }
    }
    bool last = at == std::string::npos;
    if (!S_ISDIR(st.st_mode)) {
      setPosixError(error, ENOTDIR, part);
      return false;
    }
    if (last ? !isPrivateDirectory(st) : !isSafeParent(st)) {
      setPosixError(error, EPERM, part + " is another user's or others can write in it");
      return false;
    }
    if (last) rememberChecked(full, st);
  }
  return true;
}

namespace {

// Reads the open `fd` to its end, at most `maxBytes` (EFBIG beyond, after reading at most `maxBytes` + 1
// bytes); closes it.
std::optional<std::string> readToEnd(int fd, const std::string& path, std::size_t maxBytes, Error* error) {
  std::string out;
  char buf[65536];
  while (out.size() <= maxBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      setPosixError(error, e, path);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > maxBytes) {
    setPosixError(error, EFBIG, path + " is larger than " + std::to_string(maxBytes) + " bytes");
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<Bytes> readFile(const std::string& path, Error* error) {
  auto text = readText(path, error);
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

std::optional<std::string> readText(const std::string& path, Error* error) {
  return readText(path, std::numeric_limits<std::size_t>::max() - 1, error);
}

std::optional<std::string> readText(const std::string& path, std::size_t maxBytes, Error* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setPosixError(error, errno, path);
    return std::nullopt;
  }
  return readToEnd(fd, path, maxBytes, error);
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, Error* error) {
  // Non-blocking: a FIFO put at a store's path must not hold the process up; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    setPosixError(error, errno, path);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    setPosixError(error, e, path);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    setPosixError(error, EINVAL, path + " is not a regular file");
    return std::nullopt;
  }
  return readToEnd(fd, path, maxBytes, error);
}

DirectoryLock::DirectoryLock(const std::string& directory) {
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

namespace {

// The temporary copy's name: "<file>.tmp.<pid>.<n>". Gives <file> for such a name, else nothing.
std::optional<std::string_view> temporaryTarget(std::string_view name) {
  auto digitsBefore = [&](std::size_t end) {  // start of the run of digits ending at `end`
    std::size_t at = end;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    return at;
  };
  std::size_t counter = digitsBefore(name.size());
  if (counter == name.size() || counter == 0 || name[counter - 1] != '.') return std::nullopt;
  std::size_t pid = digitsBefore(counter - 1);
  if (pid == counter - 1) return std::nullopt;
  constexpr std::string_view kMark = ".tmp.";
  if (pid < kMark.size() + 1 || name.substr(pid - kMark.size(), kMark.size()) != kMark) return std::nullopt;
  return name.substr(0, pid - kMark.size());
}

}  // namespace

void removeStaleTemporaries(const std::string& directory, const std::function<bool(std::string_view)>& ofStore) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (auto target = temporaryTarget(name); target && ofStore && ofStore(*target)) stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) ::unlink(join(directory, name).c_str());
}

namespace {

// Writes all of `text` to `fd`: 0, or the errno of the write that failed.
int writeWhole(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool writeThroughTemporary(const std::string& path, std::string_view text, Error* error, bool flush) {
  if (path.empty() || path.back() == '/') {
    setPosixError(error, EINVAL, "bad path");
    return false;
  }
  static std::atomic<unsigned> counter{0};
  // The name temporaryTarget reads back: "<file>.tmp.<pid>.<n>".
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    setPosixError(error, errno, tmp);
    return false;
  }
  if (int e = writeWhole(fd, text); e != 0) {
    ::close(fd);
    ::unlink(tmp.c_str());
    setPosixError(error, e, tmp);
    return false;
  }
  if (::fchmod(fd, 0600) != 0 || (flush && ::fsync(fd) != 0)) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    setPosixError(error, e, tmp);
    return false;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    setPosixError(error, e, path);
    return false;
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view text, Error* error) {
  return writeThroughTemporary(path, text, error, true);
}

bool writeFileReplacing(const std::string& path, std::string_view text, Error* error) {
  return writeThroughTemporary(path, text, error, false);
}

namespace {

// Replaces the content of `path` with `text` in place, once it is known to be this user's regular file (without
// O_TRUNC first; a symbolic link is not followed); mode 0600. `create`: made when missing.
bool rewriteInPlace(const std::string& path, std::string_view text, bool create, Error* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    setPosixError(error, errno, path);
    return false;
  }
  struct stat st {};
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    failure = EINVAL;
  } else if (((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    failure = errno;
  } else {
    failure = writeWhole(fd, text);
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    setPosixError(error, failure, path);
    return false;
  }
  return true;
}

}  // namespace

bool truncateFile(const std::string& path, Error* error) { return rewriteInPlace(path, {}, false, error); }

bool writeFileInPlace(const std::string& path, std::string_view text, Error* error) {
  return rewriteInPlace(path, text, true, error);
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes, Error* error) {
  return writeFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

// A path that doesn't exist counts as success, because remove_all reports no error for it. A
// symbolic link is removed itself, not its target.
bool removeItem(const std::string& path, Error* error) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    setPosixError(error, ec.value(), path);
    return false;
  }
  return true;
}

// lstat doesn't follow links, so a dangling symbolic link exists here while isDirectory and
// isRegularFile, which follow links, both say false.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileStamp> settledFileStamp(const std::string& path, std::int64_t settleNs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  FileStamp stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
  const std::int64_t last = std::max(stamp.modified, stamp.changed);  // a time set ahead counts as recent
  if (ns(now) - last < settleNs) return std::nullopt;
  return stamp;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> freeSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Widened before the multiplication, so a large block count can't overflow a narrower type. 1000
  // blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<std::uint64_t> totalSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

namespace {

// The temporary directories a process made, removed when that process exits normally (a forked child
// leaves its parent's alone). Never destroyed: the exit handler may run after static destructors.
struct MadeDirectories {
  std::mutex mutex;
  std::vector<std::pair<pid_t, std::string>> made;
};

MadeDirectories& madeDirectories() {
  static MadeDirectories* m = new MadeDirectories;
  return *m;
}

}  // namespace

void removeTemporaryDirectories() {
  MadeDirectories& m = madeDirectories();
  std::lock_guard lock(m.mutex);
  const pid_t self = ::getpid();
  for (const auto& [owner, dir] : m.made) {
    std::error_code ec;
    if (owner == self) fs::remove_all(dir, ec);
  }
}

std::string makeTemporaryDirectory(std::string_view tag) {
  std::error_code ec;
  std::string base = fs::temp_directory_path(ec).string();
  if (base.empty()) base = "/tmp";
  std::string tmpl = join(base, "tessel-" + std::string(tag) + "-XXXXXX");
  std::string dir;
  if (char* made = ::mkdtemp(tmpl.data())) {
    dir = made;
  } else {
    std::random_device rd;
    dir = join(base, "tessel-" + std::string(tag) + "-" + std::to_string(rd()));
    createDirectories(dir);
  }
  static const bool registered = std::atexit(&removeTemporaryDirectories) == 0;
  (void)registered;
  MadeDirectories& m = madeDirectories();
  std::lock_guard lock(m.mutex);
  m.made.emplace_back(::getpid(), dir);
  return dir;
}

std::string makeFreshSandbox(std::string_view tag) {
  std::string dir = makeTemporaryDirectory(tag);
  settings::set("sandbox_directory", Value(dir));
  UserDefaults::reloadFromDisk();
  return dir;
}

}  // namespace platform::files
