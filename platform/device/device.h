// The phone itself, as the framework asks it: system name and version (with version comparisons for the
// branches that depend on it), machine identifier, names and identifiers. Values come from the current
// device profile (profile.h) and are read afresh on each call; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::device {

std::string systemName();             // "iOS"
std::string systemVersion();          // e.g. "16.4.1"
std::string machine();                // uname machine field, e.g. "iPhone14,2"
std::string deviceName();
std::string model();
std::string localizedModel();
std::string advertisingIdentifier();  // UUID text
std::string vendorIdentifier();       // UUID text, empty when the device gives none

// Version texts compared part by part as numbers ("16.4" == "16.4.0" < "16.10"); a part that is not a
// number counts as 0. Gives <0, 0 or >0.
int compareVersions(std::string_view a, std::string_view b);
// The system version is at least / below `version`.
bool systemVersionAtLeast(std::string_view version);
bool systemVersionBelow(std::string_view version);
// The numeric parts of a version text ("16.4.1" -> {16, 4, 1}).
std::vector<int> versionParts(std::string_view version);

}  // namespace platform::device
