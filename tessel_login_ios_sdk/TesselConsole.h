// Console output of the aggregator layer: its lines go to the framework's one console
// (platform/foundation/console.h, standard error unless the host installs a sink) while the aggregator's
// console switch is on. The facade's setPrintLoggerEnable switches it with the carrier clients' consoles; it is
// on until then. Callers never pass a token, number, key or secret in the clear.
#pragma once

#include <string>

namespace tessel {

// Any thread; writes one line ("[tessel] " and the line) while the switch is on.
void consoleLog(const std::string& line);
// Any thread; the aggregator's console switch.
void setConsoleEnabled(bool enabled);
bool consoleEnabled();

}  // namespace tessel
