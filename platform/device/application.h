// The host app as the framework sees it: its foreground state and its main bundle's info dictionary.
// Backed by the current device profile; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/device/profile.h"
#include "platform/foundation/value.h"

namespace platform::device {

// The app's state now (UIApplication's applicationState).
ApplicationState applicationState();
bool isForeground();  // Active (Inactive counts as not in the foreground)

// The main bundle's info dictionary: "CFBundleIdentifier", "CFBundleShortVersionString",
// "CFBundleVersion", "CFBundleDisplayName", "CFBundleName"; an empty profile value leaves its key out.
Value mainBundleInfo();
// One entry of it, null when absent.
Value mainBundleInfoValue(std::string_view key);
// The localised info dictionary's entry (no localisations here: the same as mainBundleInfoValue).
Value mainBundleLocalizedInfoValue(std::string_view key);
std::string bundleIdentifier();  // empty when absent

}  // namespace platform::device
