#include "razotel_client/VexorAPILog.h"

#include <cmath>

#include "platform/crypto/crypto.h"
#include "platform/device/application.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/operation.h"
#include "platform/foundation/date.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/url.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorKeyChainStoreManager.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorOCAESCrypt.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorRZEUtil.h"
#include "razotel_client/VexorTransportSeams.h"

namespace razotel {
namespace {

using platform::Value;

// The characters the upload body escapes after Base64.
constexpr std::string_view kBodyEscapes = "!*'();:@&=+$,/?%#[] `^{}\"|\\<>";

platform::dispatch::Queue& logQueue() {
  // Never destroyed: work queued near exit must still find its queue.
  static auto* q = new std::shared_ptr<platform::dispatch::Queue>(platform::dispatch::makeSerialQueue("com.vexor.api.log"));
  return **q;
}

platform::dispatch::OperationQueue& uploadQueue() {
  // Kept apart from the log queue because an upload waits on that queue, and may wait seconds for
  // the main queue; like that queue it is never destroyed.
  static auto* q = new platform::dispatch::OperationQueue("com.vexor.api.log.upload", 1);
  return *q;
}

// The file's entries: nothing when the text does not decrypt to a non-empty list.
std::optional<Value> decryptList(const std::string& content) {
  auto plain = VexorOCAESCrypt::decrypt(content, VexorParasWrapperBridge::getOCXorString());
  if (!plain || plain->empty()) return std::nullopt;
  auto list = platform::json::read(*plain, {.allowFragments = true});
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  return list;
}

// The log file in `dir` (the Caches directory, looked up once per task on the log queue: each lookup checks the
// directories again).
std::string fileIn(const std::string& dir) { return platform::files::join(dir, VexorAPILog::kFileName); }

std::string readIn(const std::string& dir) {
  return platform::files::readText(fileIn(dir)).value_or("");
}

void emptyIn(const std::string& dir) {
  // The empty text over the file: emptied in place when it is there (one step, as a replacement would be, at a
  // fraction of its cost: this runs after every upload), written anew otherwise.
  const std::string path = fileIn(dir);
  if (platform::files::truncateFile(path)) return;
  platform::files::createDirectories(dir);
  platform::files::writeFileReplacing(path, std::string_view());
}

void writeList(const Value& list, const std::string& dir) {
  // A list JSON cannot hold (a data value in a host's record) would overwrite the file with the encryption
  // of the empty text, losing every entry: the file keeps what it has and the new entry is dropped.
  const std::string json = platform::json::write(list);
  if (json.empty()) return;
  auto cipher = VexorOCAESCrypt::encrypt(json, VexorParasWrapperBridge::getOCXorString());
  if (!cipher) return;
  platform::files::createDirectories(dir);
  // Truncated and written in place, without waiting for the disk: an fsync per request, or a new file each time
  // (a replacement through a temporary file costs the file system an inode per request), would compete with the
  // next request. A crash mid-write leaves a file that does not decrypt, which the next addition empties: a log
  // may lose its entries to a crash or a power loss.
  platform::files::writeFileInPlace(fileIn(dir), *cipher);
}

// On the log queue: adds `entry`, keeping the ten newest.
void addEntry(const Value& entry) {
  const std::string dir = VexorAPILog::getDocumentsPath();
  const auto free = platform::files::freeSpace(dir);
  if (!free || *free <= VexorAPILog::kMinFreeBytes) return;
  const std::string content = readIn(dir);
  Value list = Value::array();
  if (!content.empty()) {
    // A file that does not decrypt to a list of entries is unreadable: it is rewritten with this entry.
    if (auto old = decryptList(content)) list = std::move(*old);
  }
  list.push_back(entry);
  while (list.size() > VexorAPILog::kMaxEntries) list.erase(list.begin());
  writeList(list, dir);
}

// On the log queue, after the collector accepted an upload of `sentContent` holding `sent`.
void removeSent(const std::string& sentContent, const std::optional<Value>& sent) {
  const std::string dir = VexorAPILog::getDocumentsPath();
  const std::string content = readIn(dir);
  if (content.empty()) return;
  if (content == sentContent) {
    emptyIn(dir);
    return;
  }
  auto current = decryptList(content);
  if (!current || !sent) return;
  Value pending = *sent;
  Value kept = Value::array();
  for (const auto& entry : *current) {
    auto match = std::find(pending.begin(), pending.end(), entry);
    if (match != pending.end()) {
      pending.erase(match);
    } else {
      kept.push_back(entry);
    }
  }
  if (kept.empty()) {
    emptyIn(dir);
  } else {
    writeList(kept, dir);
  }
}

bool appIsInBackground() {
  // On the main thread the state is read directly; waiting there for a main-queue block would hold
  // up the thread that has to run it.
  if (platform::dispatch::isMainThread()) {
    return platform::device::applicationState() == platform::device::ApplicationState::Background;
  }
  // Shared ownership lets the block run after the timeout, when this function has returned, and
  // still write to live objects.
  auto state = std::make_shared<std::atomic<int>>(-1);
  auto done = std::make_shared<platform::dispatch::Semaphore>();
  platform::dispatch::mainQueue().async([state, done] {
    state->store(platform::device::applicationState() == platform::device::ApplicationState::Background ? 1 : 0);
    done->signal();
  });
  // A main queue that nobody drives would hold the upload forever: after 5 s it counts as background.
  if (!done->wait(platform::dispatch::seconds(5))) return true;
  return state->load() != 0;
}

}  // namespace

std::string VexorAPILog::getDocumentsPath() { return platform::files::cachesDirectory(); }

std::string VexorAPILog::errorFilePath() { return platform::files::join(getDocumentsPath(), kFileName); }

std::string VexorAPILog::readContentsFromErrorFileByString() { return readIn(getDocumentsPath()); }

void VexorAPILog::deleteErrorFile() { emptyIn(getDocumentsPath()); }

std::optional<std::uint64_t> VexorAPILog::getFreeDiskspace() {
  return platform::files::freeSpace(getDocumentsPath());
}

bool VexorAPILog::hasFreeSpece() {
  auto free = getFreeDiskspace();
  // An unknown amount counts as no space, and exactly kMinFreeBytes is not enough.
  return free && *free > kMinFreeBytes;
}

Value VexorAPILog::baseFields() {
  return Value{{"v", "1.2"},
               {"tag", ""},
               {"ai", VexorAPIDC::getAid()},
               {"di", VexorKeyChainStoreManager::getFakeUUID()},
               {"ns", VexorAPIParasUtil::getLogNetworkStatus()},
               {"br", "apple"},
               {"ml", VexorAPIParasUtil::getDetailModel()},
               {"os", "iOS"},
               {"ov", platform::device::systemVersion()},
               {"sv", VexorAPIDC::getSDKVersion()},
               {"st", 0}};
}

Value VexorAPILog::logEntry(const Value& record) {
  Value entry = baseFields();
  if (record.is_object()) {
    // The record's values win: an "st" of 1 in it replaces the default 0. A record that is not an
    // object yields the common fields alone.
    for (auto it = record.begin(); it != record.end(); ++it) entry[it.key()] = it.value();
  }
  return entry;
}

std::string VexorAPILog::operatorTypeForRecord() {
  const std::string gateway = VexorAPIDC::getVexorOperatorType();
  // An empty or "0" type means the gateway reported none, so the device's current provider is used
  // instead.
  if (!gateway.empty() && gateway != "0") return gateway;
  return VexorAPIParasUtil::getCurrentProviderInfo();
}

Value VexorAPILog::requestRecord(const std::string& reqId, const VexorLogEntity& e) {
  return Value{{"ri", reqId},
               {"api", e.api()},
               {"tt", static_cast<std::int64_t>(e.totalTime())},
               {"t", e.date()},
               {"ep", e.ep()},
               {"rt", e.rt()},
               {"p", e.errorParams()},
               {"msg", e.msg()},
               {"rec", 0},
               {"ot", operatorTypeForRecord()}};
}

// OFF refuses both outcomes, ALL accepts both, and any other level accepts failures only.
bool VexorAPILog::levelAllows(bool success) {
  const std::string level = VexorAPIParasUtil::logLevel();
  if (level == "OFF") return false;
  if (level == "ALL") return true;
  return !success;
}

void VexorAPILog::addOneLogToErrorFileByArray(const Value& record) {
  // Built on the calling thread, so the common fields show the moment of the call and the queued
  // block needs nothing of the caller's.
  Value entry = logEntry(record);
  logQueue().async([entry = std::move(entry)] { addEntry(entry); });
}

void VexorAPILog::fileTransportRecord(const std::string& reqId, const std::shared_ptr<VexorLogEntity>& entity,
                                      const std::string& redirectTag, const std::string& redirectOrder) {
  if (!entity) return;
  const Value record = requestRecord(reqId, *entity);
  const std::int64_t rt = entity->rt();
  // These two results are not filed, and a record held back under the id stays held.
  if (rt == 30002 || rt == -10020) return;
  if (!redirectTag.empty()) {
    // On a first redirect only an rt of 0 is filed; another rt returns with the held-back record
    // still in place. Past this check the record is filed, so the held one goes.
    if (redirectOrder == kFirstRedirect && rt != 0) return;
    VexorAPIDC::removeLgEtyfk(reqId);
  }
  addOneLogToErrorFileByArray(record);
  startOneSDKLog();
}

void VexorAPILog::startReportLog(const Value& record) {
  Value r = record.is_object() ? record : Value::object();
  r["ot"] = operatorTypeForRecord();
  // Order matters: the entry is queued first, so the upload's own wait on the serial log queue
  // comes after it and reads the updated file.
  addOneLogToErrorFileByArray(r);
  startOneSDKLog();
}

void VexorAPILog::startReportLog(const std::string& reqId, double cost) {
  auto e = VexorAPIDC::getLgEtyfk(reqId);
  // With no record held, a fresh entity supplies the fields. A held one is only read, not removed.
  if (!e) e = VexorLogEntity::make();
  // The host's number: whole milliseconds as an integer; anything else (a fraction, out of range, not finite)
  // stays a double, since converting it would be undefined.
  const bool whole = std::isfinite(cost) && std::fabs(cost) < 9.0e15 && cost == std::floor(cost);
  // So 3000.0 is written as 3000 and 12.5 stays 12.5; whole doubles under 9.0e15 are below 2^53
  // and convert exactly.
  Value tt = whole ? Value(static_cast<std::int64_t>(cost)) : Value(cost);
  startReportLog(Value{{"ri", reqId},
                       {"api", e->api()},
                       {"tt", tt},
                       {"t", e->date()},
                       {"ep", "请求超时"},
                       {"rt", 80301},
                       {"p", e->errorParams()},
                       {"msg", e->msg()},
                       {"rec", 0}});
}

void VexorAPILog::startUpload80012LogWithReqID(const std::string& reqId) {
  startReportLog(Value{{"ri", reqId},
                       {"api", "precelltest"},
                       {"tt", 0},
                       {"t", platform::date::formatNow(platform::date::kDateTimeMillis)},
                       {"ep", ""},
                       {"rt", 80012},
                       {"p", ""},
                       {"msg", "precelltest80012，无蜂窝数据权限"},
                       {"rec", 0},
                       {"ot", "0"}});
}

void VexorAPILog::startOneSDKLog() { uploadQueue().addOperation([] { tryStartSDKLog(); }); }

void VexorAPILog::tryStartSDKLog() {
  if (appIsInBackground()) return;
  std::string content, plain;
  std::optional<Value> sent;
  std::optional<platform::Bytes> cipher;
  logQueue().sync([&] {
    const std::string dir = getDocumentsPath();
    content = readIn(dir);
    if (content.empty()) {
      emptyIn(dir);
      return;
    }
    plain = VexorOCAESCrypt::decrypt(content, VexorParasWrapperBridge::getOCXorString()).value_or("");
    if (plain.empty()) {
      emptyIn(dir);
      return;
    }
    auto parsed = platform::json::read(plain, {.allowFragments = true});
    if (parsed && parsed->is_array()) sent = std::move(*parsed);
    cipher = VexorParasWrapperBridge::encryptLogJson(plain);
    // A file too large for the upload's cipher would stop every upload for good: its oldest entries go
    // until the rest fits (all of them when even the newest alone does not).
    while (!cipher && sent && !sent->empty()) {
      sent->erase(sent->begin());
      if (sent->empty()) {
        emptyIn(dir);
        content.clear();
        return;
      }
      writeList(*sent, dir);
      content = readIn(dir);
      plain = platform::json::write(*sent);
      cipher = VexorParasWrapperBridge::encryptLogJson(plain);
    }
  });
  if (content.empty() || plain.empty()) return;

  auto transport = VexorLogUploadTransport::shared();
  if (!cipher || !transport) return;
  const std::string body = platform::url::encodeCharacters(platform::crypto::base64Encode(*cipher), kBodyEscapes);

  platform::net::URLRequest request(VexorRZEUtil::getVexorLUURL());
  request.method = "POST";
  request.setBody(body);
  transport->post(std::move(request), [content, sent](platform::Bytes answer, platform::net::ResponsePtr,
                                                      std::optional<platform::Error> error) {
    if (error) return;
    auto json = platform::json::read(std::string(answer.begin(), answer.end()));
    if (!json || !json->is_object()) return;
    auto code = platform::integerOf(platform::get(*json, "code"));
    if (!code || *code != 0) return;
    // Waited for here: the answer's thread has nothing else to do, and an idle log queue then runs the removal
    // on it instead of waking its worker.
    logQueue().sync([&] { removeSent(content, sent); });
  });
}

// Drains records, then uploads, twice, since a finished upload may have queued a removal; the last
// sync waits for that. Only the two queues are awaited, not an answer that comes later.
void VexorAPILog::waitUntilIdle() {
  // An upload reads the app state on the main queue: on the main thread, keep it running meanwhile.
  for (int round = 0; round < 2; ++round) {
    logQueue().sync([] {});
    if (platform::dispatch::isMainThread()) {
      while (uploadQueue().operationCount() > 0) platform::dispatch::runFor(std::chrono::milliseconds(1));
    } else {
      uploadQueue().waitUntilAllOperationsAreFinished();
    }
  }
  logQueue().sync([] {});
}

// A snapshot after the work queued so far; empty when the file is empty or unreadable. Not for use
// on the log queue itself.
std::vector<Value> VexorAPILog::entries() {
  std::vector<Value> out;
  logQueue().sync([&] {
    auto list = decryptList(readContentsFromErrorFileByString());
    if (list) out.assign(list->begin(), list->end());
  });
  return out;
}

}  // namespace razotel
