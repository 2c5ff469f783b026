// The framework's one console: the console lines of the aggregator layer and of the three carrier clients
// (each behind its own switch) and the reports of a settings file or device profile that can't be read. They
// go to standard error, never to standard output, unless the host installs a sink of its own. Callers never
// pass a token, number, key or secret in the clear. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::console {

// Writes `text` (a line or a block of lines): to the sink when one is installed, else to standard error with a
// line break added when it does not end with one. Texts from several threads never interleave. Any thread.
void write(std::string_view text);
// Replaces where the console's texts go (nullptr: standard error again). The sink runs on the writer's thread,
// one text at a time. Any thread.
void setSink(std::function<void(const std::string&)> sink);

}  // namespace platform::console
