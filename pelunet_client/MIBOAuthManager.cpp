/*
 * Gives the app one process-wide entry point that passes work on to the request handler and the
 * cache. The two stored keys are the only state here, guarded by a mutex; login and verification
 * copy them at the moment of the call, so `init` has to come first for them to carry keys.
 * Requests then run on the global queue, and the switches go straight to static handler and cache
 * functions.
 */
#include "pelunet_client/MIBOAuthManager.h"

#include "pelunet_client/MIBECache.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"

namespace pelunet {

using platform::Value;

MIBOAuthManager& MIBOAuthManager::getInstance() {
  static MIBOAuthManager& instance = *new MIBOAuthManager;  // lives to process end
  return instance;
}

void MIBOAuthManager::init(const std::string& apiKey, const std::string& pubKey) {
  {
    std::lock_guard lock(mutex_);
    AK_ = apiKey;
    PK_ = pubKey;
  }
  // Called after the lock is released, so the preparation never holds up a thread reading the
  // keys.
  MIBEHandler::preRSA(pubKey);
}

std::string MIBOAuthManager::AK() const {
  std::lock_guard lock(mutex_);
  return AK_;
}

std::string MIBOAuthManager::PK() const {
  std::lock_guard lock(mutex_);
  return PK_;
}

// Keys and listener are moved into the block, so a later `init` doesn't change a request already
// queued.
void MIBOAuthManager::request(double timeout, int type, std::string apiKey, std::string pubKey, MIBEListener listener) {
  platform::dispatch::globalQueue().async(
      [timeout, type, apiKey = std::move(apiKey), pubKey = std::move(pubKey), listener = std::move(listener)]() mutable {
        std::make_shared<MIBEHandler>()->LPOA(timeout, type, apiKey, pubKey, std::move(listener));
      });
}

void MIBOAuthManager::login(double timeout, MIBEListener resultListener) {
  request(timeout, 1, AK(), PK(), std::move(resultListener));
}

void MIBOAuthManager::oauth(double timeout, MIBEListener resultListener) {
  request(timeout, 2, AK(), PK(), std::move(resultListener));
}

// [5, "k", "p"] starts a type 1 request bounded by 5 seconds and leaves the stored keys untouched;
// an array of two entries is refused.
void MIBOAuthManager::oauthByModules(const Value& modules, MIBEListener resultListener) {
  const Value& t = platform::at(modules, 0);
  const Value& ak = platform::at(modules, 1);
  const Value& pk = platform::at(modules, 2);
  if (!modules.is_array() || modules.size() != 3 || !platform::isNumber(t) || !ak.is_string() || !pk.is_string()) {
    // The refusal also goes through the queue, so the listener is not run inside this call, just
    // as with a real request.
    platform::dispatch::globalQueue().async([listener = std::move(resultListener)] {
      if (listener) listener(Value{{"resultCode", kKeyMissing}, {"resultMsg", kMsgKeyMissing}});
    });
    return;
  }
  request(t.get<double>(), 1, ak.get<std::string>(), pk.get<std::string>(), std::move(resultListener));
}

bool MIBOAuthManager::clearPJLoginCache() {
  MIBECache::CCAISL(true);
  return true;
}

bool MIBOAuthManager::clearPJOauthCache() {
  MIBECache::CCAISL(false);
  return true;
}

// The stored flag is negative: true means the cache is not to be used.
void MIBOAuthManager::closePJOauthCachingStrategy(bool close) { MIBEHandler::setUD(close, kNoOauthCacheKey); }

void MIBOAuthManager::closeCacheInLogin(const Value& close) {
  MIBEHandler::setUD(platform::boolOf(close), kNoLoginCacheKey);
}

void MIBOAuthManager::setDebug(bool on) { MIBEHandler::SD(on); }

void MIBOAuthManager::useSchemeBInSecurityModule(bool on) { MIBEHandler::USB(on); }

void MIBOAuthManager::setUAString(const std::string& ua) {
  // Bytes are read as unsigned, since with a signed char the bytes of non-ASCII UTF-8 text would
  // be negative and fail the `< 0x20` test. An empty text passes the loop and is stored.
  for (unsigned char c : ua) {
    if (c < 0x20 || c == 0x7f) return;  // a header value never carries a line break
  }
  MIBEHandler::setUD(ua, kUAFieldKey);
}

void MIBOAuthManager::removeUAString() { MIBEHandler::reUD(kUAFieldKey); }

std::string MIBOAuthManager::getVersionInfo() { return MIBEHandler::VC(); }

}  // namespace pelunet
