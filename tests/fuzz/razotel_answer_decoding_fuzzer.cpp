// Fuzzes the decoding of a gateway answer: the body rules (JSON, the object between braces, jsonp), the
// completion, the result code, the merge of a decrypted "data" (with a random key in place, as after a
// pre-login was built), and the checks on cookie values and addresses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorCommLib/CommLib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool keyed = [] {
    razotel::CommLib::randomKeyFor("1700000000000");
    return true;
  }();
  (void)keyed;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using D = razotel::VexorAnswerDecoding;
  if (auto object = D::answerObjectFromBody(text)) {
    (void)D::resultOf(*object);
    auto answer = D::completeAnswer(*object, "00000000abcdefghijklmnopqrstuvwx", std::string("cookie"));
    (void)D::mergeDecryptedData(answer);
  }
  (void)razotel::VexorAPIParasUtil::dicFromJsonStr(std::string(text));
  (void)D::gwAuthFromSetCookie(text);
  (void)D::isUsableAddress(text);
  return 0;
}
