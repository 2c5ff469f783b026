// Compiles every header of the layer on its own.
#include "platform/ui/ui.h"
#include "platform/ui/testing.h"
