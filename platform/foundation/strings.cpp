/*
 * Answers each lookup with the key itself, whichever table is named.
 */
#include "platform/foundation/strings.h"

namespace platform {

std::string localizedString(std::string_view key, std::string_view table) { return std::string(key); }

}  // namespace platform
