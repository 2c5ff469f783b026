#include "razotel_client/VexorCommLib/PramsUtils.h"

#include "platform/crypto/crypto.h"
#include "razotel_client/VexorCommLib/AES.h"
#include "razotel_client/VexorCommLib/Mod5.h"
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"
#include "razotel_client/VexorCommLib/VexorText.h"

namespace razotel::PramsUtils {
namespace {

std::string field(std::string_view name) { return fixed::text(std::string("field_") + std::string(name)); }

// The cipher refuses empty or oversized text, and that shows up as "" rather than as an error. A
// 20-byte list becomes 32 cipher bytes and so 64 hex characters.
std::string encryptedHex(const std::string& plain, std::string_view key) {
  auto cipher = AES::encrypt(text::bytes(plain), key);
  return cipher ? byteToHexStr(*cipher) : std::string();
}

std::string sharedRows(const PreAuthFields& f) {
  // The q4 value is the fixed "1". The defaults for q5 and q6 are put in here, so callers can
  // leave those two fields empty.
  return field("q1") + f.model + field("q2") + f.platformText + field("q3") + f.sdkVersion + field("q4") + "1" +
         field("q5") + (f.networkStatus.empty() ? "null" : f.networkStatus) + field("q6") +
         (f.onlineType.empty() ? "15" : f.onlineType) + field("q7") + f.timeStamp + field("q8") + f.businessType;
}

}  // namespace

std::string generateRandomCode(std::size_t n) {
  std::string out;
  out.reserve(n);
  for (const auto i : platform::crypto::randomIndices(kRandomAlphabet.size(), n)) out += kRandomAlphabet[i];
  return out;
}

std::string genNonce(bool flag) {
  platform::Bytes digest = Mod5::generateMod5(text::bytes(generateRandomCode(10)));
  // Eight of the digest's sixteen bytes are kept, giving 16 hex characters, so positions 2 and 13
  // used below exist.
  digest.resize(8);
  std::string n = text::hex(digest, true);
  if (flag) {
    n[13] = n[2];
  } else if (n[13] == n[2]) {
    n[13] = n[13] == 'f' ? static_cast<char>(n[13] - 1) : static_cast<char>(n[13] + 1);
  }
  return n;
}

std::string preAuthBusinessPlain(const PreAuthFields& f) {
  // q9 is a label without a value; q10 follows it directly.
  return sharedRows(f) + field("q9") + field("q10") + f.flags + field("q11") + f.addressList + field("q12") +
         f.providerCode;
}

std::string spPlain(const PreAuthFields& f, std::string_view appId, std::string_view authType, std::string_view st) {
  return sharedRows(f) + field("q10") + f.flags + field("q11") + field("q12") + f.providerCode + field("q13") +
         std::string(appId) + field("q14") + std::string(authType) + field("q15") + std::string(st);
}

std::string getPreAuthBusinessParams(const PreAuthFields& f, std::string_view key) {
  return encryptedHex(preAuthBusinessPlain(f), key);
}

std::string getSpStr(const PreAuthFields& f, std::string_view appId, std::string_view authType, std::string_view st,
                     std::string_view key) {
  return encryptedHex(spPlain(f, appId, authType, st), key);
}

std::string getPreAuthSign(std::string_view md5Key, std::string_view appId, std::string_view clientType,
                           std::string_view wrappedKey, std::string_view encrypted, std::string_view timeStamp) {
  std::string message;
  // The parts are joined without separators, and the p0 label stands between client type and
  // wrapped key. Moving a part changes the HMAC, so this order belongs to the protocol just as the
  // field order does.
  message.append(appId).append(clientType).append(field("p0")).append(wrappedKey).append(encrypted).append(timeStamp);
  message += "3.0";
  return byteToHexStr(platform::crypto::hmacSha1(md5Key, message));
}

std::string byteToHexStr(const platform::Bytes& bytes) { return text::hex(bytes, false); }

}  // namespace razotel::PramsUtils
