#include "korvanet_client/service/KQFConsoleLogger.h"

#include <array>
#include <string_view>

#include "korvanet_client/KQFSDKStorage.h"
#include "platform/foundation/console.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"

namespace korvanet {
namespace {

// Keys whose values are credentials or personal data; they never reach the console in the clear.
constexpr std::array<std::string_view, 14> kMaskedKeys{
    "token",      "phonescrip", "scrip",     "securityPhone", "securityphone", "privateKey", "appkey",
    "openId",     "reqdata",    "encrypted", "resultdata",    "data",          "sign",       "com.korv.memory.appkey"};

// The comparison is exact and case-sensitive, which is why both "securityPhone" and
// "securityphone" are in the table.
bool isMaskedKey(std::string_view key) {
  for (auto k : kMaskedKeys) {
    if (k == key) return true;
  }
  return false;
}

// Counts UTF-16 units from the UTF-8 lead bytes: "a" gives 1, the three bytes E4 B8 AD give 1, and
// the four bytes F0 9F 98 80 give 2.
std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += (c >= 0xF0) ? 2 : 1;          // four-byte sequences are surrogate pairs
  }
  return n;
}

}  // namespace

platform::Value KQFConsoleLogger::masked(const platform::Value& content) {
  if (content.is_object()) {
    platform::Value out = platform::Value::object();
    for (auto it = content.begin(); it != content.end(); ++it) {
      // A masked key hides its whole value without descending, so {"data": {"a": 1}} becomes
      // {"data": "******"}. A null stays null, which lets the log show that the value was absent.
      out[it.key()] = isMaskedKey(it.key()) && !it->is_null() ? platform::Value("******") : masked(it.value());
    }
    return out;
  }
  if (content.is_array()) {
    platform::Value out = platform::Value::array();
    for (const auto& v : content) out.push_back(masked(v));
    return out;
  }
  return content;
}

std::string KQFConsoleLogger::consoleBlock(const std::string& title, const platform::Value& content) {
  std::string text;
  if (content.is_null()) {
    text = "<params> is nil";
  } else {
    const platform::Value shown = masked(content);
    if ((shown.is_object() || shown.is_array()) && platform::json::isWritable(shown)) {
      text = platform::json::writePretty(shown);
    } else {
      text = platform::description(shown);
    }
  }
  // Content of 160 units stays on the "Debug params" line; from 161 on it starts on a line of its
  // own.
  if (utf16Length(text) > 160) text = "\n" + text;
  const std::string date = platform::date::formatNow(platform::date::kDateTime);
  const std::string rule(41, '-');
  return "\n" + rule + "\n Debug title: " + (title.empty() ? "No title" : title) + " \n Debug Date: " + date +
         " \n Debug params: " + text + " \n" + rule + "\n";
}

void KQFConsoleLogger::printConsoleWithTitile(const std::string& title, const platform::Value& content, bool control) {
  if (!control) return;
  platform::console::write(consoleBlock(title, content));
}

void KQFConsoleLogger::printConsole(const std::string& title, const platform::Value& content) {
  printConsoleWithTitile(title, content, platform::boolOf(KQFSDKStorage::memoryObjectWithKey(kKQFMemoryDebugControlKey)));
}

}  // namespace korvanet
