/*
 * Answers questions about the host app from the current device profile, taking a new copy on each
 * call, so a profile change shows at the next call.
 */
#include "platform/device/application.h"

namespace platform::device {

ApplicationState applicationState() { return current().applicationState; }

bool isForeground() { return applicationState() == ApplicationState::Active; }

Value mainBundleInfo() {
  Profile p = current();
  Value info = Value::object();
  // Skipping empty values makes an absent entry differ from an empty text for whoever looks up the
  // key. All entries come from the one copy `p`, so they belong together.
  auto put = [&](const char* key, const std::string& v) {
    if (!v.empty()) info[key] = v;
  };
  put("CFBundleIdentifier", p.bundleIdentifier);
  put("CFBundleShortVersionString", p.appShortVersion);
  put("CFBundleVersion", p.appBuildVersion);
  put("CFBundleDisplayName", p.displayName);
  put("CFBundleName", p.bundleName);
  return info;
}

Value mainBundleInfoValue(std::string_view key) { return get(mainBundleInfo(), key); }

Value mainBundleLocalizedInfoValue(std::string_view key) { return mainBundleInfoValue(key); }

std::string bundleIdentifier() { return current().bundleIdentifier; }

}  // namespace platform::device
