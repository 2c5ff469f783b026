// Console output of the aggregator layer. Lines go to standard error unless a sink is installed (tests
// read them there). Callers never pass a token, number, key or secret in the clear.
#pragma once

#include <functional>
#include <string>

namespace tessel {

// Any thread; writes one line.
void consoleLog(const std::string& line);
// Any thread; replaces where lines go (nullptr restores standard error). The sink may run on any thread.
void setConsoleSink(std::function<void(const std::string&)> sink);

}  // namespace tessel
