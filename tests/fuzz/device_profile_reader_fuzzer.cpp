// Fuzzes the device-profile reader: any JSON text is a profile or an error naming the member at fault; a profile
// it reads writes back as JSON that reads as the same profile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/device/profile.h"
#include "platform/foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > platform::device::kMaxProfileFileBytes) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = platform::json::read(text);
  if (!json) return 0;
  platform::Error error;
  auto profile = platform::device::fromJson(*json, &error);
  if (!profile) {
    if (error.description.empty()) std::abort();
    return 0;
  }
  const auto again = platform::device::fromJson(platform::json::read(platform::json::write(
      platform::device::toJson(*profile)))
                                                    .value_or(platform::Value()));
  if (!again || !(*again == *profile)) std::abort();
  return 0;
}
