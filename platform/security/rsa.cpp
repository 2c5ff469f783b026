#include "platform/security/rsa.h"
