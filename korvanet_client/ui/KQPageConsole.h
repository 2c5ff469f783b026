// Where the pages' console messages go (a refused toast, say): the client's console logger, always
// printed; tests may take them instead. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace korvanet {

using KQPageConsolePrinter = std::function<void(const std::string& title, const std::string& content)>;

// Replaces the printer (an empty function restores the default).
void KQSetPageConsolePrinter(KQPageConsolePrinter printer);
// Prints one message, always (the pages' messages are not behind the console switch).
void KQPagePrintConsole(const std::string& title, const std::string& content);

}  // namespace korvanet
