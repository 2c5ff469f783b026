/*
 * Finds bundles and the files in them. bundlePath turns a bundle name into a directory, and its
 * result is what pathForResource takes as the place to search; scaleOf then reads the scale back
 * from the name of the file found. Lookups go to the file system each time, so nothing here needs
 * resetting when the resources directory setting changes.
 */
#include "platform/foundation/resources.h"

#include "platform/foundation/default_paths.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"

namespace platform::resources {
namespace {

// Keeps a name to a single path component. A NUL is refused because system calls would end the
// path there.
bool safeName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Needs at least one character before the suffix: "icon@2x" has one, while "@2x" alone and
// "icon@0x" don't.
bool hasScaleSuffix(std::string_view stem) {
  return stem.size() > 3 && stem[stem.size() - 3] == '@' && stem.back() == 'x' &&
         stem[stem.size() - 2] >= '1' && stem[stem.size() - 2] <= '9';
}

}  // namespace

std::string resourcesDirectory() {
  std::string dir = settings::string("resources_directory");
  if (dir.empty()) dir = paths::defaultResourcesDirectory();
  return dir;
}

std::optional<std::string> bundlePath(std::string_view name, std::string_view type) {
  if (!safeName(name) || (!type.empty() && !safeName(type))) return std::nullopt;
  std::string path = files::join(resourcesDirectory(), std::string(name) + (type.empty() ? "" : "." + std::string(type)));
  if (!files::isDirectory(path)) return std::nullopt;
  return path;
}

std::optional<std::string> pathForResource(std::string_view bundlePath, std::string_view name,
                                           std::string_view extension) {
  if (bundlePath.empty() || !safeName(name) || (!extension.empty() && !safeName(extension))) return std::nullopt;
  std::string ext = extension.empty() ? "" : "." + std::string(extension);
  std::string exact = files::join(bundlePath, std::string(name) + ext);
  if (files::isRegularFile(exact)) return exact;

  // Split "name.png" into stem and extension when no extension was given separately.
  std::string stem(name);
  if (ext.empty()) {
    auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) {
      ext = stem.substr(dot);
      stem.erase(dot);
    }
  }
  if (hasScaleSuffix(stem)) return std::nullopt;
  for (const char* scale : {"@3x", "@2x"}) {
    std::string candidate = files::join(bundlePath, stem + scale + ext);
    if (files::isRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// The directory part is cut off first, so a dot in "Some.bundle/icon" isn't taken for an
// extension.
int scaleOf(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = file.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
  if (hasScaleSuffix(stem)) return stem[stem.size() - 2] - '0';
  return 1;
}

}  // namespace platform::resources
