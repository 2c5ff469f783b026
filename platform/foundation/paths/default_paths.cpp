// Built twice: once with the source tree's places (for the build tree's own programs), once with the
// install prefix's (the library an installed host links). The build passes the three places in.
#include "platform/foundation/default_paths.h"

namespace platform::paths {

std::string defaultSettingsFile() { return TESSEL_DEFAULT_SETTINGS_FILE; }
std::string defaultResourcesDirectory() { return TESSEL_DEFAULT_RESOURCES_DIR; }
std::string defaultProfilesDirectory() { return TESSEL_DEFAULT_PROFILES_DIR; }

}  // namespace platform::paths
