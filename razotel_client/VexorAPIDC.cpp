/*
 * Keeps the client's registration, switches, operator type and held-back request records in one
 * State object behind one mutex. The accessors go through VEXOR_GUARDED, and the getters return by
 * value, so callers never hold a reference into the state. The SDK type and version stand apart:
 * they come from the user defaults, without this lock, and reset leaves them alone.
 */
#include "razotel_client/VexorAPIDC.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/user_defaults.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorLogEntity.h"

namespace razotel {
namespace {

struct State {
  std::mutex mutex;
  std::string appId;
  std::string appSecret;
  std::string debug = "0";
  bool printLog = false;
  std::string operatorType = "0";
  // Oldest first. A record whose redirect never comes (a -10020 answer, a pre-login abandoned) would stay
  // for the life of the process: past kMaxHeldBack entries the oldest goes.
  std::vector<std::pair<std::string, std::shared_ptr<VexorLogEntity>>> heldBack;
};

State& state() {
  // Allocated once and never destroyed, so a thread still running at process exit finds a live
  // mutex.
  static State& s = *new State;
  return s;
}

}  // namespace

// The lock lives until the function returns, so a return value is copied before the release. The
// mutex is not recursive: a guarded body must not call another guarded accessor.
#define VEXOR_GUARDED(...)            \
  State& s = state();                 \
  std::lock_guard lock(s.mutex);      \
  __VA_ARGS__

void VexorAPIDC::setAId(std::string v) { VEXOR_GUARDED(s.appId = std::move(v);) }
std::string VexorAPIDC::getAid() { VEXOR_GUARDED(return s.appId;) }
void VexorAPIDC::setAS(std::string v) { VEXOR_GUARDED(s.appSecret = std::move(v);) }
std::string VexorAPIDC::getAS() { VEXOR_GUARDED(return s.appSecret;) }
void VexorAPIDC::setDebugE(std::string v) { VEXOR_GUARDED(s.debug = std::move(v);) }
std::string VexorAPIDC::geDebugE() { VEXOR_GUARDED(return s.debug;) }
void VexorAPIDC::setPrintLog(bool on) { VEXOR_GUARDED(s.printLog = on;) }
bool VexorAPIDC::isPrintLog() { VEXOR_GUARDED(return s.printLog;) }
void VexorAPIDC::setVexorOperatorType(std::string v) { VEXOR_GUARDED(s.operatorType = std::move(v);) }
std::string VexorAPIDC::getVexorOperatorType() { VEXOR_GUARDED(return s.operatorType;) }

namespace {
auto heldBackEntry(State& s, const std::string& reqId) {
  return std::find_if(s.heldBack.begin(), s.heldBack.end(), [&](const auto& e) { return e.first == reqId; });
}
}  // namespace

void VexorAPIDC::setLgEty(std::shared_ptr<VexorLogEntity> entity, const std::string& reqId) {
  if (!entity || reqId.empty()) return;
  // An id already held is erased first and appended again, which keeps ids unique and makes the
  // record the newest. A 33rd distinct id drops the first entry; storing one of 32 held ids again
  // drops none.
  VEXOR_GUARDED(if (auto it = heldBackEntry(s, reqId); it != s.heldBack.end()) s.heldBack.erase(it);
                s.heldBack.emplace_back(reqId, std::move(entity));
                if (s.heldBack.size() > kMaxHeldBack) s.heldBack.erase(s.heldBack.begin());)
}

// The caller shares the entity, so it stays usable after its entry is removed or pushed out.
std::shared_ptr<VexorLogEntity> VexorAPIDC::getLgEtyfk(const std::string& reqId) {
  if (reqId.empty()) return nullptr;
  VEXOR_GUARDED(auto it = heldBackEntry(s, reqId); return it == s.heldBack.end() ? nullptr : it->second;)
}

void VexorAPIDC::removeLgEtyfk(const std::string& reqId) {
  VEXOR_GUARDED(if (auto it = heldBackEntry(s, reqId); it != s.heldBack.end()) s.heldBack.erase(it);)
}

void VexorAPIDC::reset() {
  VEXOR_GUARDED(s.appId.clear(); s.appSecret.clear(); s.debug = "0"; s.printLog = false; s.operatorType = "0";
                s.heldBack.clear();)
}

#undef VEXOR_GUARDED

std::string VexorAPIDC::getSDKType() { return platform::UserDefaults::standard().string(kSDKTypeKey); }

std::string VexorAPIDC::getSDKVersion() {
  return getSDKType() == "VEXOR_SDK_TYPE_QW" ? "SDK-QW-v3.8.13" : "SDK-API-v3.8.13";
}

}  // namespace razotel
