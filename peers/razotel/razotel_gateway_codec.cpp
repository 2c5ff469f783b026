/*
 * Opens the texts a Razotel client sends and encrypts the replies to them. A pre-login text is a
 * run of names and values without separators: it is cut up, its signature is checked, RSA gives
 * the random key, and that key decrypts an inner list which the same splitter cuts again. The
 * reply is encrypted with the same random key, so a caller has to keep it until it answers. Names,
 * IVs and the log key come from settings at each use, and a step that fails gives an empty
 * optional, or an empty string when encrypting.
 */
#include "peers/razotel/razotel_gateway_codec.h"

#include "peers/kit/development_key.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/url.h"

namespace peers::razotel {
namespace {

using platform::Bytes;

// Adds the common prefix: setting("aes_iv") reads "razotel_aes_iv", and fieldName("p1") reads
// "razotel_field_p1".
std::string setting(std::string_view name) { return platform::settings::string(std::string("razotel_") + std::string(name)); }
std::string fieldName(std::string_view label) { return setting(std::string("field_") + std::string(label)); }

// Fits a text to the 16 bytes of an AES-128 key or IV: a shorter one is filled with zero bytes at
// the end, a longer one is cut. "abc" gives its three bytes and 13 zeros.
Bytes block16(std::string_view text) {
  Bytes out(16, 0);
  for (std::size_t i = 0; i < text.size() && i < 16; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  return out;
}

// Splits `text` that must be label[0] value label[1] value ... with the labels in order.
std::optional<Fields> splitByNames(std::string_view text, const std::vector<std::string>& labels,
                                   const std::vector<bool>& hasValue) {
  Fields out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string name = fieldName(labels[i]);
    // An empty name would match anywhere, so a name without a setting fails the split. pos never
    // passes text.size(), which keeps compare and substr within their range.
    if (name.empty() || text.compare(pos, name.size(), name) != 0) return std::nullopt;
    pos += name.size();
    std::size_t end = text.size();
    if (i + 1 < labels.size()) {
      const std::string next = fieldName(labels[i + 1]);
      // A value ends where the next name first occurs, so it must not contain that name. With
      // names A and B, "A12B3" gives "12" and "3". A name without a value leaves end at pos, and
      // the next round then demands the following name right there. The last label takes the rest
      // of the text.
      end = hasValue[i] ? text.find(next, pos) : pos;
      if (end == std::string_view::npos) return std::nullopt;
    }
    out.emplace_back(labels[i], std::string(text.substr(pos, end - pos)));
    pos = end;
  }
  return out;
}

}  // namespace

// With duplicate names the first one wins.
std::optional<std::string> field(const Fields& fields, std::string_view name) {
  for (const auto& [k, v] : fields) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<platform::security::RsaPrivateKey> gatewayPrivateKey() {
  return developmentKey("razotel_peer_gateway_private_key_file", "peers/razotel/dev_gateway_private_key.pem");
}

std::optional<PreLoginText> parsePreLoginText(std::string_view text) {
  PreLoginText out;
  const std::string debugText = setting("debug_text");
  // The debug text has to go before the split, because the last field runs to the end of the text
  // and would take it into the signature. The length test is strict, so a text that is nothing but
  // the debug text is left as it is.
  if (!debugText.empty() && text.size() > debugText.size() &&
      text.substr(text.size() - debugText.size()) == debugText) {
    out.debug = true;
    text.remove_suffix(debugText.size());
  }
  auto fields = splitByNames(text, {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"},
                             {true, true, true, true, true, false, true, true});
  if (!fields) return std::nullopt;
  out.appId = (*fields)[0].second;
  out.clientType = (*fields)[1].second;
  out.timeStamp = (*fields)[2].second;
  out.wrappedKey = (*fields)[3].second;
  out.encrypted = (*fields)[4].second;
  // Index 5 is P6, which has a name but no value, so it is skipped here.
  out.version = (*fields)[6].second;
  out.sign = (*fields)[7].second;
  return out;
}

std::optional<std::string> unwrapKey(const platform::security::RsaPrivateKey& key, std::string_view wrappedHex) {
  auto cipher = platform::crypto::hexDecode(wrappedHex);
  if (!cipher) return std::nullopt;
  auto plain = key.decrypt(*cipher);
  if (!plain) return std::nullopt;
  // The key's bytes are handed on at whatever length they have; block16 brings them to 16 when the
  // key is used.
  return std::string(plain->begin(), plain->end());
}

std::optional<std::string> decryptList(std::string_view hex, std::string_view randomKey) {
  auto cipher = platform::crypto::hexDecode(hex);
  if (!cipher) return std::nullopt;
  auto plain = platform::crypto::aesDecrypt(block16(randomKey), block16(setting("aes_iv")), *cipher);
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

std::optional<Fields> splitPreAuthList(std::string_view plain) {
  // The flags run parallel to the names, so a name added or removed here needs the same change in
  // the flags.
  return splitByNames(plain, {"q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9", "q10", "q11", "q12"},
                      {true, true, true, true, true, true, true, true, false, true, true, true});
}

std::optional<Fields> splitScriptList(std::string_view plain) {
  return splitByNames(plain, {"q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q10", "q11", "q12", "q13", "q14", "q15"},
                      std::vector<bool>(14, true));
}

std::string expectedSign(const PreLoginText& t, std::string_view appSecret, std::string_view bundleId) {
  std::string md5Input;
  md5Input.append(appSecret).append(t.timeStamp).append(bundleId);
  // The HMAC key is the 32-character hex text of the digest, not its 16 raw bytes.
  const std::string m = platform::crypto::hexEncodeUpper(platform::crypto::md5(md5Input));
  // The signed version is the fixed text "3.0", not t.version. The name P0 is part of the message
  // although the text has no such field.
  const std::string message =
      t.appId + t.clientType + fieldName("p0") + t.wrappedKey + t.encrypted + t.timeStamp + "3.0";
  return platform::crypto::hexEncodeUpper(platform::crypto::hmacSha1(m, message));
}

bool verifySign(const PreLoginText& t, std::string_view appSecret, std::string_view bundleId) {
  return !t.sign.empty() && t.sign == expectedSign(t, appSecret, bundleId);
}

std::optional<PreLoginRequest> openPreLogin(std::string_view text, std::string_view appSecret,
                                            std::string_view bundleId, const platform::security::RsaPrivateKey& key) {
  auto parsed = parsePreLoginText(text);
  // The signature covers the wrapped key and the list in their hex form, so it can be checked
  // before anything is decrypted.
  if (!parsed || !verifySign(*parsed, appSecret, bundleId)) return std::nullopt;
  auto randomKey = unwrapKey(key, parsed->wrappedKey);
  if (!randomKey) return std::nullopt;
  auto plain = decryptList(parsed->encrypted, *randomKey);
  if (!plain) return std::nullopt;
  auto fields = splitPreAuthList(*plain);
  if (!fields) return std::nullopt;
  return PreLoginRequest{std::move(*parsed), std::move(*randomKey), std::move(*fields)};
}

std::string encryptAnswerData(std::string_view json, std::string_view randomKey) {
  auto cipher = platform::crypto::aesEncrypt(block16(randomKey), block16(setting("aes_iv")),
                                             Bytes(json.begin(), json.end()));
  // A failed encryption shows up only as an empty string.
  return cipher ? platform::crypto::hexEncodeUpper(*cipher) : std::string();
}

// Only the first '=' divides a pair: "a=b=c" gives ("a", "b=c") and "a" gives ("a", ""). "a&&b"
// has an empty pair in the middle, while a final '&' adds nothing.
Fields splitQuery(std::string_view query) {
  Fields out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(std::string(pair), "");
    } else {
      out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::optional<Fields> verifySignedQuery(std::string_view query, std::string_view appSecret) {
  Fields pairs = splitQuery(query);
  // The message holds values only, in this fixed order whatever the order in the query, and an
  // absent one counts as empty. Values are signed as they stand in the query, with escapes left in
  // place.
  const std::string message = field(pairs, "appId").value_or("") + field(pairs, "clientType").value_or("") +
                              field(pairs, "format").value_or("") + field(pairs, "version").value_or("") +
                              field(pairs, "paras").value_or("");
  const std::string expected = platform::crypto::hexEncodeUpper(platform::crypto::hmacSha1(appSecret, message));
  // An absent "sign" is an empty optional, which equals no string, so it fails here too.
  if (field(pairs, "sign") != expected) return std::nullopt;
  return pairs;
}

std::optional<std::string> decodeLogUpload(std::string_view body) {
  auto decoded = platform::url::decode(body);
  if (!decoded) return std::nullopt;
  auto cipher = platform::crypto::base64Decode(*decoded);
  if (!cipher) return std::nullopt;
  // Without padding the end of the text is not marked, so the zero bytes that fill the last block
  // are stripped below. JSON text does not end in a zero byte, so none of it is lost.
  auto plain = platform::crypto::aesDecrypt(block16(setting("log_upload_key")), block16(setting("aes_iv_log")),
                                            *cipher, platform::crypto::AesMode::cbc, platform::crypto::AesPadding::none);
  if (!plain) return std::nullopt;
  while (!plain->empty() && plain->back() == 0) plain->pop_back();
  return std::string(plain->begin(), plain->end());
}

}  // namespace peers::razotel
