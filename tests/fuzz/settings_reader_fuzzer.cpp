// Fuzzes the settings file reader: any text is read as a settings file or refused, within its limits; what it
// reads writes back as JSON that reads as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::Error error;
  auto settings = platform::settings::parse(text, "fuzz.json", &error);
  if (!settings) return 0;
  if (!settings->is_object()) std::abort();
  const auto again = platform::settings::parse(platform::json::write(*settings), "fuzz.json");
  if (!again || *again != *settings) std::abort();
  return 0;
}
