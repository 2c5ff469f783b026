// The demo's init step, for a carrier whose one-tap road the demo does not drive: the facade's start-up
// against the backend (the embedded peer, or the host's with --backend-host).
#pragma once

#include "demo/road_step.h"

namespace demo {

// Runs initLogin on the current device profile and prints the answer (and, against the embedded backend,
// what it received: the "operator-ios" event for a device on no recognised carrier). 0 when it went as
// expected.
int runInitStep(const RoadOptions& options);

}  // namespace demo
