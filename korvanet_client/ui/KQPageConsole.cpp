/*
 * Hands each message to the installed printer, or to the console logger while that function is
 * empty.
 */
#include "korvanet_client/ui/KQPageConsole.h"

#include "korvanet_client/service/KQFConsoleLogger.h"

namespace korvanet {
namespace {

KQPageConsolePrinter& printer() {
  // Never deleted, so it outlives static destruction at exit.
  static auto* p = new KQPageConsolePrinter();
  return *p;
}

}  // namespace

void KQSetPageConsolePrinter(KQPageConsolePrinter p) { printer() = std::move(p); }

void KQPagePrintConsole(const std::string& title, const std::string& content) {
  if (printer()) {
    printer()(title, content);
    return;
  }
  KQFConsoleLogger::printConsoleWithTitile(title, content, true);
}

}  // namespace korvanet
