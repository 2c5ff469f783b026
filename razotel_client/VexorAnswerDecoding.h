// The rules both transports and the facade share for a gateway answer: its result code, the completion
// every answer gets (request id, gw_auth cookie), the decrypted "data" merged into a success, the answer
// object of a socket body, the gw_auth value of a Set-Cookie header, and which outside addresses may go
// into a request. Pure functions of their inputs (PgmDe reads the process's random key); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace razotel {

class VexorAnswerDecoding {
 public:
  // The integer value of "result" (a number or numeric text), else -98760.
  static std::int64_t resultOf(const platform::Value& answer);
  // A copy of the gateway's object with "reqId" := `reqId` (over the gateway's own) and, only when the
  // result is 0, "gwAuth" := `gwAuth`.
  static platform::Value completeAnswer(const platform::Value& object, const std::string& reqId,
                                        const std::optional<std::string>& gwAuth);
  // A success as the host gets it: the answer without "data", the fields of its decrypted "data" on top
  // (their own "data" dropped). Nothing when "data" does not decrypt to a JSON object: such a success
  // carries no number and cannot log anyone in.
  static std::optional<platform::Value> mergeDecryptedData(const platform::Value& answer);
  // The answer object of a socket answer's body: the body parsed whole as JSON, else the text from its
  // first "{" to its last "}"; a body that holds no JSON object but the word "jsonp" (or "JSONP") gives
  // {"jsonpStr": from that word to the line's end, "msg": "success", "result": "0"}. Nothing otherwise.
  static std::optional<platform::Value> answerObjectFromBody(std::string_view body);
  // The value of the gw_auth cookie in one Set-Cookie header value ("gw_auth=V; Path=/..."), if it is there.
  static std::optional<std::string> gwAuthFromSetCookie(std::string_view headerValue);
  // True for an absolute http or https address with a host and without white space or control characters.
  static bool isUsableAddress(std::string_view text);

  // {"msg", "result", "reqId"} and the error carrying it.
  static platform::Value errorInfo(const std::string& msg, std::int64_t code, const std::string& reqId);
  static platform::Error makeError(const std::string& domain, std::int64_t code, const std::string& msg,
                                   const std::string& reqId);
};

}  // namespace razotel
