#include "platform/device/profile.h"

#include <mutex>

#include "platform/foundation/console.h"
#include "platform/foundation/default_paths.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"

namespace platform::device {
namespace {

// Reads members of a JSON object into a profile; the first member of a wrong kind is remembered.
struct Reader {
  // Path of the first bad member, such as "device.machine"; empty means that all went well so far.
  // Reading goes on after a failure, and fromJson() looks at this at the end.
  std::string problem;

  void fail(const std::string& where) {
    if (problem.empty()) problem = where;
  }
  // Gives null both for a missing key and for an `obj` that is not an object, so callers must
  // check the kind of a section themselves. The pointer refers into `obj` and lives no longer than
  // it does.
  const Value* member(const Value& obj, const char* key, const std::string& where) {
    if (!obj.is_object() || !obj.contains(key)) return nullptr;
    return &obj[key];
  }
  // A missing key leaves `out` as it was, which is how the defaults of Profile survive. A member
  // of another kind, JSON null included, is a failure and also leaves `out` alone.
  void text(const Value& obj, const char* key, std::string& out, const std::string& where) {
    const Value* v = member(obj, key, where);
    if (!v) return;
    if (!v->is_string()) return fail(where + "." + key);
    out = v->get<std::string>();
  }
  void flag(const Value& obj, const char* key, bool& out, const std::string& where) {
    const Value* v = member(obj, key, where);
    if (!v) return;
    if (!v->is_boolean()) return fail(where + "." + key);
    out = v->get<bool>();
  }
  // Null means no SIM and is not a failure; another non-object is recorded as one. An object with
  // members left out keeps the defaults of Carrier, so {} gives empty texts with allowsVOIP true.
  std::optional<Carrier> carrier(const Value& v, const std::string& where) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) {
      fail(where);
      return std::nullopt;
    }
    Carrier c;
    text(v, "carrierName", c.carrierName, where);
    text(v, "mobileCountryCode", c.mobileCountryCode, where);
    text(v, "mobileNetworkCode", c.mobileNetworkCode, where);
    text(v, "isoCountryCode", c.isoCountryCode, where);
    flag(v, "allowsVOIP", c.allowsVOIP, where);
    return c;
  }
};

// Matches the exact spelling that toString() writes; other text, including different case, gives
// nothing, so the caller can report it.
std::optional<CellularDataRestriction> restrictionFrom(std::string_view s) {
  if (s == "restricted") return CellularDataRestriction::Restricted;
  if (s == "notRestricted") return CellularDataRestriction::NotRestricted;
  if (s == "unknown") return CellularDataRestriction::Unknown;
  return std::nullopt;
}

std::optional<ApplicationState> stateFrom(std::string_view s) {
  if (s == "active") return ApplicationState::Active;
  if (s == "inactive") return ApplicationState::Inactive;
  if (s == "background") return ApplicationState::Background;
  return std::nullopt;
}

// No carrier becomes null, which Reader::carrier() turns back into no carrier.
Value carrierJson(const std::optional<Carrier>& c) {
  if (!c) return Value();
  return Value{{"carrierName", c->carrierName},
               {"mobileCountryCode", c->mobileCountryCode},
               {"mobileNetworkCode", c->mobileNetworkCode},
               {"isoCountryCode", c->isoCountryCode},
               {"allowsVOIP", c->allowsVOIP}};
}

struct Current {
  std::mutex mutex;
  std::optional<Profile> profile;
  std::optional<Error> loadError;  // why the profile the setting names could not be read
};

// The object is created on first use and never destroyed, so threads still running during process
// exit can go on locking its mutex.
Current& current_() {
  static Current& c = *new Current;
  return c;
}

// The profile the setting names; unset: razotel.json, else the built-in default. A named profile that can't be
// read is an error naming it (kept for loadError() and written to the console), and the device is the
// built-in default, which has no SIM: the carrier is unknown rather than silently Razotel.
Profile initialProfile(Current& c) {
  c.loadError.reset();
  std::string named = settings::string("device_profile");
  if (!named.empty()) {
    Error error;
    const std::string path = profilePath(named);
    if (auto p = readProfile(path, &error)) return *p;
    c.loadError = Error(error.domain, error.code,
                        "the device profile " + named + (path == named ? "" : " (" + path + ")") +
                            " can't be read: " + error.localizedDescription());
    console::write("tessel: " + c.loadError->localizedDescription());
    return Profile{};
  }
  if (auto p = readProfile(profilePath("razotel"))) return *p;
  return Profile{};
}

}  // namespace

std::string toString(CellularDataRestriction state) {
  switch (state) {
    case CellularDataRestriction::Restricted: return "restricted";
    case CellularDataRestriction::NotRestricted: return "notRestricted";
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case CellularDataRestriction::Unknown: break;
  }
  return "unknown";
}

std::string toString(ApplicationState state) {
  switch (state) {
    case ApplicationState::Inactive: return "inactive";
    case ApplicationState::Background: return "background";
    case ApplicationState::Active: break;
  }
  return "active";
}

// Starts from a default Profile and overwrites what the JSON supplies. The result is all or
// nothing: one bad member discards the whole profile, and only the first problem is reported.
std::optional<Profile> fromJson(const Value& json, Error* error) {
  auto failed = [&](const std::string& what) -> std::optional<Profile> {
    if (error) *error = Error(kCocoaErrorDomain, 3840, "bad device profile: " + what);
    return std::nullopt;
  };
  if (!json.is_object()) return failed("not a dictionary");
  Reader r;
  Profile p;
  r.text(json, "name", p.name, "profile");

  const Value& device = get(json, "device");
  // Without this check a section such as "device": 5 would pass as if it were missing, because the
  // reader skips members of a non-object.
  if (!device.is_null() && !device.is_object()) r.fail("device");
  r.text(device, "systemName", p.systemName, "device");
  r.text(device, "systemVersion", p.systemVersion, "device");
  r.text(device, "machine", p.machine, "device");
  r.text(device, "name", p.deviceName, "device");
  r.text(device, "model", p.model, "device");
  r.text(device, "localizedModel", p.localizedModel, "device");
  r.text(device, "advertisingIdentifier", p.advertisingIdentifier, "device");
  r.text(device, "vendorIdentifier", p.vendorIdentifier, "device");

  const Value& app = get(json, "app");
  if (!app.is_null() && !app.is_object()) r.fail("app");
  r.text(app, "bundleIdentifier", p.bundleIdentifier, "app");
  r.text(app, "shortVersion", p.appShortVersion, "app");
  r.text(app, "buildVersion", p.appBuildVersion, "app");
  r.text(app, "displayName", p.displayName, "app");
  r.text(app, "bundleName", p.bundleName, "app");
  // Seeding the text with the default lets a missing "state" take the same path as a given one:
  // "active" goes through stateFrom() and comes back as Active. Unknown text fails.
  std::string state = toString(p.applicationState);
  r.text(app, "state", state, "app");
  if (auto s = stateFrom(state)) p.applicationState = *s;
  else r.fail("app.state");

  const Value& tel = get(json, "telephony");
  if (!tel.is_null() && !tel.is_object()) r.fail("telephony");
  if (has(tel, "subscriberCarrier")) p.subscriberCarrier = r.carrier(tel["subscriberCarrier"], "telephony.subscriberCarrier");
  if (has(tel, "services")) {
    const Value& services = tel["services"];
    if (!services.is_array()) r.fail("telephony.services");
    else {
      for (std::size_t i = 0; i < services.size(); ++i) {
        // The index goes into the path, so a bad second entry is reported as
        // "telephony.services[1]".
        std::string where = "telephony.services[" + std::to_string(i) + "]";
        const Value& s = services[i];
        if (!s.is_object()) {
          r.fail(where);
          continue;
        }
        Service service;
        r.text(s, "identifier", service.identifier, where);
        // An identifier is required: Service has no default for it, so a missing one is still
        // empty here and fails like an empty one.
        if (service.identifier.empty()) r.fail(where + ".identifier");
        if (has(s, "carrier")) service.carrier = r.carrier(s["carrier"], where + ".carrier");
        r.text(s, "radioAccessTechnology", service.radioAccessTechnology, where);
        p.services.push_back(std::move(service));
      }
    }
  }
  r.text(tel, "dataServiceIdentifier", p.dataServiceIdentifier, "telephony");
  r.text(tel, "currentRadioAccessTechnology", p.currentRadioAccessTechnology, "telephony");
  std::string restriction = toString(p.cellularDataRestriction);
  r.text(tel, "cellularDataRestriction", restriction, "telephony");
  if (auto s = restrictionFrom(restriction)) p.cellularDataRestriction = *s;
  else r.fail("telephony.cellularDataRestriction");
  if (has(tel, "statusBar")) {
    const Value& bar = tel["statusBar"];
    if (bar.is_object()) {
      StatusBar sb;
      r.text(bar, "className", sb.className, "telephony.statusBar");
      // The entry stays unset when it is missing or null, but an empty string is kept as a
      // present, empty text.
      if (has(bar, "cellularEntryString")) {
        std::string entry;
        if (!bar["cellularEntryString"].is_null()) {
          r.text(bar, "cellularEntryString", entry, "telephony.statusBar");
          sb.cellularEntryString = entry;
        }
      }
      // Even an empty object counts as a status bar, with the default class name; null means there
      // is none.
      p.statusBar = sb;
    } else if (!bar.is_null()) {
      r.fail("telephony.statusBar");
    }
  }
  if (has(tel, "privateValues")) {
    if (tel["privateValues"].is_object()) p.privateValues = tel["privateValues"];
    else r.fail("telephony.privateValues");
  }
  if (!r.problem.empty()) return failed(r.problem);
  return p;
}

// Uses the same keys as fromJson(), so the output reads back as an equal profile, provided that
// each service has an identifier and privateValues is an object.
Value toJson(const Profile& p) {
  Value services = Value::array();
  for (const auto& s : p.services) {
    services.push_back(Value{{"identifier", s.identifier},
                             {"carrier", carrierJson(s.carrier)},
                             {"radioAccessTechnology", s.radioAccessTechnology}});
  }
  // Stays null when the profile has no status bar, which fromJson() accepts as none.
  Value statusBar;
  if (p.statusBar) {
    statusBar = Value{{"className", p.statusBar->className},
                      {"cellularEntryString", p.statusBar->cellularEntryString
                                                  ? Value(*p.statusBar->cellularEntryString)
                                                  : Value()}};
  }
  return Value{
      {"name", p.name},
      {"device",
       {{"systemName", p.systemName},
        {"systemVersion", p.systemVersion},
        {"machine", p.machine},
        {"name", p.deviceName},
        {"model", p.model},
        {"localizedModel", p.localizedModel},
        {"advertisingIdentifier", p.advertisingIdentifier},
        {"vendorIdentifier", p.vendorIdentifier}}},
      {"app",
       {{"bundleIdentifier", p.bundleIdentifier},
        {"shortVersion", p.appShortVersion},
        {"buildVersion", p.appBuildVersion},
        {"displayName", p.displayName},
        {"bundleName", p.bundleName},
        {"state", toString(p.applicationState)}}},
      {"telephony",
       {{"subscriberCarrier", carrierJson(p.subscriberCarrier)},
        {"services", services},
        {"dataServiceIdentifier", p.dataServiceIdentifier},
        {"currentRadioAccessTechnology", p.currentRadioAccessTechnology},
        {"cellularDataRestriction", toString(p.cellularDataRestriction)},
        {"statusBar", statusBar},
        {"privateValues", p.privateValues}}}};
}

std::string profilePath(std::string_view nameOrPath) {
  std::string s(nameOrPath);
  // "pelunet" becomes a file in the profiles directory, while "a.json" and "x/pelunet" are
  // returned unchanged. The size test makes a bare ".json" count as a name.
  bool isPath = s.find('/') != std::string::npos ||
                (s.size() > 5 && s.compare(s.size() - 5, 5, ".json") == 0);
  if (isPath) return s;
  return paths::defaultProfilesDirectory() + "/" + s + ".json";
}

std::optional<Profile> readProfile(const std::string& path, Error* error) {
  auto text = files::readText(path, kMaxProfileFileBytes, error);
  if (!text) return std::nullopt;
  auto parsed = json::read(*text, {}, error);
  if (!parsed) return std::nullopt;
  return fromJson(*parsed, error);
}

Profile current() {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  if (!c.profile) c.profile = initialProfile(c);
  return *c.profile;
}

void setCurrent(Profile profile) {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  c.profile = std::move(profile);
  c.loadError.reset();
}

void update(const std::function<void(Profile&)>& change) {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  if (!c.profile) c.profile = initialProfile(c);
  if (change) change(*c.profile);
}

bool load(std::string_view nameOrPath, Error* error) {
  // File work is done before setCurrent() takes the lock, so other readers are not held up, and a
  // failure leaves the current profile as it was.
  auto p = readProfile(profilePath(nameOrPath), error);
  if (!p) return false;
  setCurrent(std::move(*p));
  return true;
}

void reset() {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  c.profile.reset();
  c.loadError.reset();
}

std::optional<Error> loadError() {
  Current& c = current_();
  std::lock_guard lock(c.mutex);
  if (!c.profile) c.profile = initialProfile(c);
  return c.loadError;
}

}  // namespace platform::device
