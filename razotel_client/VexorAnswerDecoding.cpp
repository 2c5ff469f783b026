/*
 * Turns raw gateway bodies, cookies and failures into uniform answer objects. A body is parsed
 * into an object, an encrypted "data" member can be unfolded into its top level, and the request
 * id and gateway token are added at the end. Steps that may fail return an empty optional, so
 * callers can tell an unreadable answer from one that reports an error. The methods keep no state
 * of their own.
 */
#include "razotel_client/VexorAnswerDecoding.h"

#include "platform/foundation/json.h"
#include "platform/net/url_reference.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorCommLib/VexorText.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorResultCodes.h"

namespace razotel {

using platform::Value;

namespace {

std::optional<Value> objectOf(std::string_view text) {
  auto parsed = platform::json::read(text);
  if (parsed && parsed->is_object()) return parsed;
  return std::nullopt;
}

}  // namespace

std::int64_t VexorAnswerDecoding::resultOf(const Value& answer) {
  auto r = platform::integerOf(platform::get(answer, "result"));
  return r ? *r : kVexorNoResult;
}

// The token is added only when the result is 0. The request id is written last and replaces one
// the answer already had; a value that is not an object is replaced by an empty one first.
Value VexorAnswerDecoding::completeAnswer(const Value& object, const std::string& reqId,
                                          const std::optional<std::string>& gwAuth) {
  Value answer = object.is_object() ? object : Value::object();
  if (resultOf(object) == 0 && gwAuth) answer["gwAuth"] = *gwAuth;
  answer["reqId"] = reqId;
  return answer;
}

// Decrypted members overwrite outer ones: {"result":0,"data":"..."} whose plaintext is
// {"result":5,"t":"x"} becomes {"result":5,"t":"x"}. Without a string "data", or with plaintext
// that is no JSON object, nothing is returned.
std::optional<Value> VexorAnswerDecoding::mergeDecryptedData(const Value& answer) {
  const Value& data = platform::get(answer, "data");
  if (!data.is_string()) return std::nullopt;
  Value decrypted = VexorAPIParasUtil::dicFromJsonStr(VexorParasWrapperBridge::PgmDe(data.get<std::string>()));
  if (!decrypted.is_object()) return std::nullopt;
  Value merged = answer.is_object() ? answer : Value::object();
  merged.erase("data");
  for (auto it = decrypted.begin(); it != decrypted.end(); ++it) {
    // Keeps the merged answer free of "data", so it cannot be taken for one still to be decrypted.
    if (it.key() == "data") continue;
    merged[it.key()] = it.value();
  }
  return merged;
}

std::optional<Value> VexorAnswerDecoding::answerObjectFromBody(std::string_view body) {
  if (auto whole = objectOf(body)) return whole;
  // Cuts a wrapper off: in cb({"result":0}); the braces stand at 3 and 14, so 12 characters are
  // parsed.
  const auto open = body.find('{');
  const auto close = body.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    if (auto inner = objectOf(body.substr(open, close - open + 1))) return inner;
    // A body with braces that hold no object is unreadable; it is never read as jsonp.
    return std::nullopt;
  }
  // Reached when no opening brace precedes a closing one. The text from the word up to the first
  // CRLF is kept, so "x jsonp=1\r\ny" yields "jsonp=1".
  auto word = body.find("jsonp");
  if (word == std::string_view::npos) word = body.find("JSONP");
  if (word == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(word);
  if (auto end = rest.find("\r\n"); end != std::string_view::npos) rest = rest.substr(0, end);
  // The text must be valid UTF-8 to be a string value.
  if (!text::isValidUTF8(rest)) return std::nullopt;
  return Value{{"jsonpStr", std::string(rest)}, {"msg", "success"}, {"result", "0"}};
}

// Splits at semicolons and takes the first piece named gw_auth. Only the first equals sign
// separates, so "a=1; gw_auth=x=y" gives "x=y", and "gw_auth=" gives an empty text, not none.
std::optional<std::string> VexorAnswerDecoding::gwAuthFromSetCookie(std::string_view value) {
  while (!value.empty()) {
    const auto semi = value.find(';');
    std::string_view piece = text::trim(value.substr(0, semi));
    value = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trim(piece.substr(0, eq)) == "gw_auth") return std::string(text::trim(piece.substr(eq + 1)));
  }
  return std::nullopt;
}

bool VexorAnswerDecoding::isUsableAddress(std::string_view text) { return platform::net::httpAddress(text).has_value(); }

Value VexorAnswerDecoding::errorInfo(const std::string& msg, std::int64_t code, const std::string& reqId) {
  return Value{{"msg", msg}, {"result", code}, {"reqId", reqId}};
}

// Message and code are stored twice, in the error and in its info, so the info alone can serve as
// an answer object.
platform::Error VexorAnswerDecoding::makeError(const std::string& domain, std::int64_t code, const std::string& msg,
                                               const std::string& reqId) {
  return platform::Error(domain, code, msg, errorInfo(msg, code, reqId));
}

}  // namespace razotel
