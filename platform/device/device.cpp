/*
 * Reads single facts from a fresh copy of the current profile and compares dotted version texts as
 * lists of numbers. Two getters called in a row may see different profiles if one is set in
 * between.
 */
#include "platform/device/device.h"

#include "platform/device/profile.h"

namespace platform::device {

std::string systemName() { return current().systemName; }
std::string systemVersion() { return current().systemVersion; }
std::string machine() { return current().machine; }
std::string deviceName() { return current().deviceName; }
std::string model() { return current().model; }
std::string localizedModel() { return current().localizedModel; }
std::string advertisingIdentifier() { return current().advertisingIdentifier; }
std::string vendorIdentifier() { return current().vendorIdentifier; }

// Gives one number per dot-separated part, so the result is never empty: "" gives {0}, "16." gives
// {16, 0} and "16.4b" gives {16, 0}.
std::vector<int> versionParts(std::string_view version) {
  std::vector<int> parts;
  while (true) {
    auto dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    long value = 0;
    bool number = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        number = false;
        break;
      }
      value = value * 10 + (c - '0');
      // Capping after each digit keeps the next multiplication in range however long the part is;
      // numbers above 1000000 therefore compare as equal.
      if (value > 1000000) value = 1000000;
    }
    parts.push_back(number ? static_cast<int>(value) : 0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

int compareVersions(std::string_view a, std::string_view b) {
  std::vector<int> x = versionParts(a), y = versionParts(b);
  std::size_t n = x.size() > y.size() ? x.size() : y.size();
  // The shorter list is read as if filled up with zeros. For "16.4" and "16.10" the first parts
  // tie, then 4 < 10 gives -1, where a text comparison would put "16.10" first.
  for (std::size_t i = 0; i < n; ++i) {
    int p = i < x.size() ? x[i] : 0;
    int q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

bool systemVersionAtLeast(std::string_view version) { return compareVersions(systemVersion(), version) >= 0; }
bool systemVersionBelow(std::string_view version) { return compareVersions(systemVersion(), version) < 0; }

}  // namespace platform::device
