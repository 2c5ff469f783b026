#include "platform/security/trust.h"
