/*
 * Writes one line to standard error while the print-log switch is on. The length is passed
 * explicitly because a string_view need not end in a null.
 */
#include "razotel_client/VexorCommLib/VexorConsole.h"

#include <cstdio>

#include "razotel_client/VexorAPIDC.h"

namespace razotel {

void vexorConsoleLog(std::string_view line) {
  if (!VexorAPIDC::isPrintLog()) return;
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace razotel
