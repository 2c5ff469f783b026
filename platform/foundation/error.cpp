/*
 * Yields the text of an error: its own description, else one built from domain and code.
 */
#include "platform/foundation/error.h"

namespace platform {

std::string Error::localizedDescription() const {
  if (!description.empty()) return description;
  return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

}  // namespace platform
