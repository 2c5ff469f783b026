/*
 * Looks up a fixed text as the setting "razotel_" plus its name; a missing or non-text setting
 * gives the empty text.
 */
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"

#include "platform/foundation/settings.h"

namespace razotel::fixed {

std::string text(std::string_view name) {
  std::string key = "razotel_";
  key += name;
  platform::Value v = platform::settings::value(key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace razotel::fixed
