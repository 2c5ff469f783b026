// Where the framework finds its committed defaults when no setting names another place: the settings file,
// the resource bundles and the device profiles. A program built in this project's own tree reads them from
// the source tree; a host linking the installed libraries reads them from the install prefix
// (share/tessel). Thread-safe.
#pragma once

#include <string>

namespace platform::paths {

std::string defaultSettingsFile();        // .../settings.json
std::string defaultResourcesDirectory();  // .../resources
std::string defaultProfilesDirectory();   // .../profiles (the source tree: demo/profiles)

}  // namespace platform::paths
