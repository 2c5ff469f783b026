// Console output of the client, switched by VexorAPIDC::setPrintLog, to the framework's one console
// (platform/foundation/console.h). Never pass a key, token or number.
#pragma once

#include <string_view>

namespace razotel {

void vexorConsoleLog(std::string_view line);

}  // namespace razotel
