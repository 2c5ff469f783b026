// The demo's init step: runs the facade's start-up against the embedded backend peer.
#pragma once

namespace demo {

// Starts the backend peer, runs initLogin on the current device profile and prints the answer (and, for a
// device on no recognised carrier, the "operator-ios" event the backend received). 0 when it went as
// expected.
int runInitStep();

}  // namespace demo
