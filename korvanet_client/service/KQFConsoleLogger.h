// The client's console: framed debug blocks on the framework's one console (standard error unless the host
// installs a sink, platform/foundation/console.h), printed only while the console switch
// ("SDK-Debug-Control") is on. Credentials in the content (tokens, scrips, masked numbers, keys) are masked.
// Any thread.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace korvanet {

class KQFConsoleLogger {
 public:
  // Prints the block when `control` is true.
  static void printConsoleWithTitile(const std::string& title, const platform::Value& content, bool control);
  // The same, with the memory switch "SDK-Debug-Control" as control.
  static void printConsole(const std::string& title, const platform::Value& content);
  // Prints nothing.
  static void internalPrintConsoleWithTitile(const std::string& /*title*/, const platform::Value& /*content*/) {}

  // The block as it is printed (the content masked); for tests.
  static std::string consoleBlock(const std::string& title, const platform::Value& content);
  // `content` with the values of credential keys replaced by a mask, depth first.
  static platform::Value masked(const platform::Value& content);
};

}  // namespace korvanet
