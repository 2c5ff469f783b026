// A small host app as a host developer writes one: it links the framework, runs its init and prints the
// answer's code. The embedding test runs it against an unreachable backend.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

int main() {
  std::optional<platform::Value> answer;
  tessel::TesselLoginManage::instance().initLogin("host-app", "host-secret",
                                                  [&](const platform::Value& v) { answer = v; });
  platform::dispatch::runUntil([&] { return answer.has_value(); }, platform::dispatch::seconds(30));
  if (!answer) {
    std::puts("no answer");
    return 1;
  }
  std::printf("%s\n", platform::stringOf(platform::get(*answer, "code")).c_str());
  return 0;
}
