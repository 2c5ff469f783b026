#include "korvanet_client/ui/KQPageConsole.h"

#include <cstdio>

namespace korvanet {
namespace {

KQPageConsolePrinter& printer() {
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
  std::printf("\n Debug title: %s \n Debug params: %s \n", title.c_str(), content.c_str());
}

}  // namespace korvanet
