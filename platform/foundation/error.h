// A failure as a small value: the platform's error object (domain, code, user info), never an exception.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

struct Error {
  std::string domain;
  std::int64_t code = 0;
  Value info = Value::object();  // the user-info dictionary
  std::string description;       // the localized description

  Error() = default;
  Error(std::string domain, std::int64_t code, std::string description = {}, Value info = Value::object())
      : domain(std::move(domain)), code(code), info(std::move(info)), description(std::move(description)) {}

  // "The operation couldn't be completed. (<domain> error <code>.)" when no description was given.
  std::string localizedDescription() const;
};

// Well-known domains of the stand-in layer.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

}  // namespace platform
