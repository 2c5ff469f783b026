#include "platform/security/keychain.h"
