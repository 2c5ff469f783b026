// Types shared by the facade and the adapters: the completion every host call takes, and the page types
// defined by the pages and the UI layer (declared here so signatures need not include them).
#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/value.h"

namespace platform::ui {
class ViewController;
}

namespace tessel {

class ClickLogConfig;        // the host's page description (ClickLogConfig.h)
class AllScreenController;   // the aggregator's full-screen login page (RZAuthPage/)

using Completion = std::function<void(const platform::Value&)>;
using ViewControllerPtr = std::shared_ptr<platform::ui::ViewController>;
using ClickLogConfigPtr = std::shared_ptr<ClickLogConfig>;

}  // namespace tessel
