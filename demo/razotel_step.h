// The demo's Razotel step: on a device on Razotel's network, registers VexorSDK and runs one pre-login
// against the embedded gateway peer, printing the gateway's dictionary with the number and codes masked.
#pragma once

namespace demo {

// 0 when the pre-login went as expected (or the device is not on Razotel's network and the step is skipped).
int runRazotelStep();

}  // namespace demo
