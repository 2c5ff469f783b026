// Assembly of the gateway's parameter texts: the pre-login query text, the script-bridge text, the flag
// text, random keys and codes, the sealed address list and sealed secrets. Owns the process-wide maps
// (random key, secret handles, text slots), each access under one lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "razotel_client/VexorCommLib/PramsUtils.h"

namespace razotel::CommLib {

// The pre-login text: P1 appId P2 clientType P3 T P4 W P5 E P6 P7 "3.0" P8 S, where E is the encrypted
// inner list and S the signature keyed by upper hex MD5(appSecret + T + bundleId).
std::string GPASFPas(std::string_view appId, std::string_view appSecret, std::string_view bundleId,
                     std::string_view clientType, std::string_view wrappedKey, std::string_view randomKey,
                     const PramsUtils::PreAuthFields& fields);
// The script-bridge text (encrypted list with the flag text inside).
std::string SJSPs(const PramsUtils::PreAuthFields& fields, std::string_view appId, std::string_view authType,
                  std::string_view st, std::string_view randomKey);
// Five "0"/"1" characters from the environment set {"a", "c", "ff", "gg"}.
std::string getHEd(const platform::Value& environment);
// `prefix` followed by ten random characters.
std::string generateRandomSecret(std::string_view prefix);
std::string generateRandomNumStr();  // 6 random characters
std::string genRandomSafeKey();      // 32 random characters
// AES of the address list with the pipl key, upper hex; "" for an empty list.
std::string generateCryptedPipl(std::string_view addressList);

// The process's random key: the stored one, else made from `timeStamp` and stored (one step under the lock).
std::string randomKeyFor(std::string_view timeStamp);
// The stored random key, nothing before the first build.
std::optional<std::string> currentRandomKey();
// Replaces the stored random key (the fallback pair).
void replaceRandomKey(std::string key);

// Sealed secrets: a handle for a secret, and the seal of a handle's secret with a nonce.
std::string sgwret(std::string_view secret);
std::string gscret(std::string_view handle, bool flag);
// Text slots "n", "ext", "ac".
void setSlots(std::string n, std::string ext, std::string ac);
std::string slot(std::string_view name);
// The host's flag (settopviewvi / hvisibleeeea).
void setTopViewFlag();
bool topViewFlag();

// Tests: forget every map (a new process).
void resetForTesting();

}  // namespace razotel::CommLib
