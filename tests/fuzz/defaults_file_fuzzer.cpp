// Fuzzes the user defaults' reader of a domain's file: the input is the standard domain's file at a launch.
// Whatever it holds, the store reads it (a file it can't take counts as empty), and what it read survives a
// write and a restart unchanged: the dictionary after setting one more key and reading the file again is
// the first dictionary plus that key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"

namespace {

const std::string& sandbox() {
  // Never destroyed: the exit handler below still reads it.
  static const std::string& dir = *new std::string([] {
    std::string made = platform::files::makeFreshSandbox("fuzz-defaults");
    std::atexit([] { platform::files::removeItem(sandbox()); });
    return made;
  }());
  return dir;
}

const std::string& preferences() {
  static const std::string dir = [] {
    const std::string prefs = sandbox() + "/Library/Preferences";
    if (!platform::files::createDirectories(prefs)) std::abort();
    return prefs;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::UserDefaults;
  using platform::Value;
  const std::string path = preferences() + "/_standard.json";
  if (!platform::files::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  UserDefaults::reloadFromDisk();
  UserDefaults& defaults = UserDefaults::standard();
  Value before = defaults.dictionaryRepresentation();
  if (!before.is_object()) std::abort();
  if (defaults.set("fuzz.added", Value("added")) != platform::kDefaultsSuccess) std::abort();
  UserDefaults::reloadFromDisk();
  before["fuzz.added"] = "added";
  if (defaults.dictionaryRepresentation() != before) std::abort();
  return 0;
}
