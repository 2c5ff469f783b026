// The demo's one-tap login on the first carrier's road: init -> pre-login -> the Korvanet client's own login
// page (rendered to PNG) -> the user's tap with the box ticked -> the token bundle, opened for the backend and
// matched with what the gateway issued -> close -> verification of a number. On a device whose SIM belongs to
// another carrier the backend still answers the Korvanet channel ("mobileTripleNet") and the number fetch
// takes the cross-carrier road through that carrier's page. Main thread.
#pragma once

#include "demo/road_step.h"

namespace demo {

RoadReport runKorvanetRoad(const RoadOptions& options);

}  // namespace demo
