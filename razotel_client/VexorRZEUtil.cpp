/*
 * Keeps one override text per endpoint in process-wide storage and works out domains and addresses
 * from it at each call, so a changed override counts from the next address asked for. Setters and
 * getters pick their text through a pointer to member and share one mutex. setDomainName takes the
 * lock once per domain, while reset clears all three in one step.
 */
#include "razotel_client/VexorRZEUtil.h"

#include <mutex>

#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"

namespace razotel {
namespace {

struct Overrides {
  std::mutex mutex;
  std::string ts, pre, lu;
};

Overrides& overrides() {
  // Allocated once and never freed, so the mutex and the texts stay usable while other statics are
  // destroyed at exit.
  static Overrides& o = *new Overrides;
  return o;
}

void setOverride(std::string Overrides::*field, const std::string& domain) {
  // Empty is the stored sign for no override, so a set one is dropped by reset, not by passing an
  // empty text.
  if (domain.empty()) return;
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.*field = domain;
}

std::string overrideOf(std::string Overrides::*field) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  return o.*field;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty text is found at every position, so the loop below would not end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a new domain that contains the old one is not
  // replaced again: a.com to x.a.com gives x.a.com.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string address(std::string Overrides::*field, const std::string& defaultAddress,
                    const std::string& defaultDomain) {
  // One copy serves both the test and the replacement, so a change by another thread cannot come
  // between them.
  const std::string o = overrideOf(field);
  return o.empty() ? defaultAddress : replaceAll(defaultAddress, defaultDomain, o);
}

bool emptyDomain(const std::string& d) { return VexorAPIParasUtil::VexorAPIIsEmptyStr(platform::Value(d)); }

}  // namespace

void VexorRZEUtil::setVexorTSdo(const std::string& d) { setOverride(&Overrides::ts, d); }
void VexorRZEUtil::setVexorPREdo(const std::string& d) { setOverride(&Overrides::pre, d); }
void VexorRZEUtil::setVexorLUdo(const std::string& d) { setOverride(&Overrides::lu, d); }

std::string VexorRZEUtil::getVexorTSdo() {
  std::string o = overrideOf(&Overrides::ts);
  return o.empty() ? VexorParasWrapperBridge::tsddd() : o;
}
std::string VexorRZEUtil::getVexorPREdo() {
  std::string o = overrideOf(&Overrides::pre);
  return o.empty() ? VexorParasWrapperBridge::prloo() : o;
}
std::string VexorRZEUtil::getVexorLUdo() {
  std::string o = overrideOf(&Overrides::lu);
  return o.empty() ? VexorParasWrapperBridge::lupdo() : o;
}

std::string VexorRZEUtil::getVexorTSURL() {
  return address(&Overrides::ts, VexorParasWrapperBridge::sstuuu(), VexorParasWrapperBridge::tsddd());
}
std::string VexorRZEUtil::getVexorPREURL() {
  return address(&Overrides::pre, VexorParasWrapperBridge::lllpprr(), VexorParasWrapperBridge::prloo());
}
std::string VexorRZEUtil::getVexorLUURL() {
  return address(&Overrides::lu, VexorParasWrapperBridge::uulllll(), VexorParasWrapperBridge::lupdo());
}

void VexorRZEUtil::setDomainName(const VexorRZEConfig& config) {
  if (!emptyDomain(config.timestampDomain)) setVexorTSdo(config.timestampDomain);
  if (!emptyDomain(config.preLoginDomain)) setVexorPREdo(config.preLoginDomain);
  if (!emptyDomain(config.uploadLogDomain)) setVexorLUdo(config.uploadLogDomain);
}

void VexorRZEUtil::reset() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.ts.clear();
  o.pre.clear();
  o.lu.clear();
}

}  // namespace razotel
