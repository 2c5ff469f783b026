// Fuzzes the keychain store's reader of its file: the input is the file a store opens. Whatever it holds,
// the store opens it (nothing walked past the JSON reader's nesting limit), takes a new item, and what it
// writes reads back: a store opened on the written file finds that item, and saving the same items again
// leaves the file as it is.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/files.h"
#include "platform/security/keychain.h"

namespace {

const std::string& directory() {
  // Never destroyed: the exit handler below still reads it.
  static const std::string& dir = *new std::string([] {
    char pattern[] = "/tmp/tessel-fuzz-keychain-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    std::atexit([] { platform::files::removeItem(directory()); });
    return std::string(made);
  }());
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::security;
  const std::string path = directory() + "/fuzz.keychain";
  if (!platform::files::writeFileAtomically(
          path, std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  const platform::Bytes added = {'f', 'u', 'z', 'z'};
  {
    Keychain store("fuzz", directory());
    (void)store.password("svc", "acct");
    (void)store.key(platform::Bytes{'t'});
    if (store.setPassword("fuzz-service", "fuzz-account", added) != kKeychainSuccess) std::abort();
  }
  const auto written = platform::files::readFile(path);
  Keychain reopened("fuzz", directory());
  if (reopened.password("fuzz-service", "fuzz-account") != added) std::abort();
  // The same items again: the file is not rewritten with other text.
  if (reopened.setPassword("fuzz-service", "fuzz-account", added) != kKeychainSuccess) std::abort();
  if (platform::files::readFile(path) != written) std::abort();
  return 0;
}
