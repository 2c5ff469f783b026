// The device this process plays: system, model, identifiers, the host app's bundle facts, the SIMs and
// their radio, cellular-data permission and app state. Everything the framework asks the phone comes
// from the current profile, so both sides of every system-version branch can be run. A profile is a
// JSON file (demo/profiles/*.json); tests build one in code. Reading and replacing it is thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::device {

// A SIM's carrier record, as the telephony service gives it.
struct Carrier {
  std::string carrierName;        // e.g. "Razotel"
  std::string mobileCountryCode;  // e.g. "460"; empty when unknown
  std::string mobileNetworkCode;  // e.g. "11"; empty when unknown
  std::string isoCountryCode;     // e.g. "cn"; empty when unknown
  bool allowsVOIP = true;
  bool operator==(const Carrier&) const = default;
};

// One cellular service (a SIM slot) keyed by its service identifier.
struct Service {
  std::string identifier;                 // e.g. "0000000100000001"
  std::optional<Carrier> carrier;         // none: no SIM in that slot
  std::string radioAccessTechnology;      // "CTRadioAccessTechnologyLTE" style; empty: none
  bool operator==(const Service&) const = default;
};

enum class CellularDataRestriction { Unknown, Restricted, NotRestricted };
enum class ApplicationState { Active, Inactive, Background };

// The iOS 12 status bar as read by key path: its class name and "currentData.cellularEntry.string".
struct StatusBar {
  std::string className = "UIStatusBar_Modern";
  std::optional<std::string> cellularEntryString;
  bool operator==(const StatusBar&) const = default;
};

struct Profile {
  std::string name = "default";  // the profile's own label, e.g. "razotel"

  // Device.
  std::string systemName = "iOS";
  std::string systemVersion = "16.4.1";
  std::string machine = "iPhone14,2";   // uname's machine field
  std::string deviceName = "iPhone";
  std::string model = "iPhone";
  std::string localizedModel = "iPhone";
  std::string advertisingIdentifier = "00000000-0000-0000-0000-000000000000";
  std::string vendorIdentifier;         // empty: the device gives none

  // The host app's main bundle.
  std::string bundleIdentifier = "com.tessel.demo";
  std::string appShortVersion = "1.0.0";  // "CFBundleShortVersionString"; empty: absent
  std::string appBuildVersion = "1";      // "CFBundleVersion"
  std::string displayName = "Tessel Demo";  // "CFBundleDisplayName"; empty: absent
  std::string bundleName = "TesselDemo";    // "CFBundleName"
  ApplicationState applicationState = ApplicationState::Active;

  // Telephony.
  std::optional<Carrier> subscriberCarrier;   // the single-SIM carrier ("subscriberCellularProvider")
  std::vector<Service> services;              // per-service carriers and radio, in the platform's order
  std::string dataServiceIdentifier;          // the service that carries data; empty: none
  std::string currentRadioAccessTechnology;   // the single-SIM radio; empty: none
  CellularDataRestriction cellularDataRestriction = CellularDataRestriction::NotRestricted;
  std::optional<StatusBar> statusBar;         // none: no status bar (key paths don't exist)
  Value privateValues = Value::object();      // values read by key (instance variables), e.g.
                                              // "_serviceSubscriberCellularProvider"
  bool operator==(const Profile&) const = default;
};

// --- the current profile --------------------------------------------------------------------------
// A profile file larger than this is refused.
inline constexpr std::size_t kMaxProfileFileBytes = 256 * 1024;

// A copy of the current profile. On first use it is loaded from the "device_profile" setting (a name
// such as "pelunet" meaning demo/profiles/pelunet.json, or a path); unset: razotel.json, else the built-in
// default above. A named profile that can't be read is an error (loadError(), and a console line naming it)
// and leaves the built-in default, which has no SIM. Any thread.
Profile current();
// Why the profile the "device_profile" setting names could not be read (naming it), or nothing. Any thread.
std::optional<Error> loadError();
// Replaces the current profile. Any thread.
void setCurrent(Profile profile);
// Changes the current profile in place under the lock (keep `change` short). Any thread.
void update(const std::function<void(Profile&)>& change);
// Loads `nameOrPath` (a profile name in demo/profiles, or a file path) and makes it current.
bool load(std::string_view nameOrPath, Error* error = nullptr);
// Forgets the current profile so that the next read loads it from the setting again.
void reset();

// --- profile files --------------------------------------------------------------------------------
// The file a profile name stands for: demo/profiles/<name>.json under the project; a text holding "/"
// or ending in ".json" is taken as a path.
std::string profilePath(std::string_view nameOrPath);
// Reads a profile file; nothing (and an error) when it can't be read or isn't a profile.
std::optional<Profile> readProfile(const std::string& path, Error* error = nullptr);
// Profile <-> JSON. Missing members keep the built-in defaults; members of the wrong kind are an error.
std::optional<Profile> fromJson(const Value& json, Error* error = nullptr);
Value toJson(const Profile& profile);

std::string toString(CellularDataRestriction state);  // "restricted", "notRestricted", "unknown"
std::string toString(ApplicationState state);         // "active", "inactive", "background"

}  // namespace platform::device
