#include "platform/foundation/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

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
  std::error_code ec;
  std::string full = fs::absolute(path, ec).lexically_normal().string();
  if (ec || full.empty()) {
    setPosixError(error, ec ? ec.value() : EINVAL, path);
    return false;
  }
  while (full.size() > 1 && full.back() == '/') full.pop_back();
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
  }
  return true;
}

std::optional<Bytes> readFile(const std::string& path, Error* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setPosixError(error, errno, path);
    return std::nullopt;
  }
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      setPosixError(error, e, path);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::optional<std::string> readText(const std::string& path, Error* error) {
  auto bytes = readFile(path, error);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> readText(const std::string& path, std::size_t maxBytes, Error* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setPosixError(error, errno, path);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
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

namespace {

bool writeThroughTemporary(const std::string& path, std::string_view text, Error* error, bool flush) {
  if (path.empty() || path.back() == '/') {
    setPosixError(error, EINVAL, "bad path");
    return false;
  }
  static std::atomic<unsigned> counter{0};
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    setPosixError(error, errno, tmp);
    return false;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      setPosixError(error, e, tmp);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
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

bool writeFileAtomically(const std::string& path, const Bytes& bytes, Error* error) {
  return writeFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

bool removeItem(const std::string& path, Error* error) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    setPosixError(error, ec.value(), path);
    return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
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
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<std::uint64_t> totalSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

std::string makeFreshSandbox(std::string_view tag) {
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
  settings::set("sandbox_directory", Value(dir));
  UserDefaults::reloadFromDisk();
  return dir;
}

}  // namespace platform::files
