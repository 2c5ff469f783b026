#include "razotel_client/VexorCommLib/VexorConsole.h"

#include "platform/foundation/console.h"
#include "razotel_client/VexorAPIDC.h"

namespace razotel {

void vexorConsoleLog(std::string_view line) {
  if (!VexorAPIDC::isPrintLog()) return;
  platform::console::write(line);
}

}  // namespace razotel
