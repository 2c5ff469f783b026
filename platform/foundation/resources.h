// Resource bundles shipped with the framework ("TesselResource", "QNTAResource"): directories named
// <Name>.bundle under the resources directory (setting "resources_directory", else <project>/resources).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::resources {

// The directory that holds the bundles.
std::string resourcesDirectory();

// The path of bundle `name` of `type` ("bundle"): <resources>/<name>.<type>, when it is a directory.
// Names holding "/" or ".." are refused.
std::optional<std::string> bundlePath(std::string_view name, std::string_view type = "bundle");

// The path of resource `name` (with `extension` appended as ".ext" when given) inside `bundlePath`:
// the exact file when it exists, else — for a name without a scale suffix — "<name>@3x.<ext>", then
// "<name>@2x.<ext>". Names holding "/" or ".." are refused.
std::optional<std::string> pathForResource(std::string_view bundlePath, std::string_view name,
                                           std::string_view extension = {});

// The scale a file name states: 3 for "...@3x.png", 2 for "@2x", else 1.
int scaleOf(std::string_view path);

}  // namespace platform::resources
