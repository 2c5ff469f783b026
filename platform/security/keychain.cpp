/*
 * Keeps password and key items in two maps that mirror one JSON file. A call that writes at once
 * takes mutex_, then an Editing, which takes the directory's lock and brings the maps up to the
 * file; it then edits a map and ends in saveLocked. Inside a transaction saveLocked only marks the
 * save, and the outermost transaction writes. Lookups take mutex_ and call sync, which loads
 * another file when the path has changed. setPasswordLater edits the map at once, notes the change
 * in later_ and leaves the write to a timer.
 */
#include "platform/security/keychain.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/crypto/crypto.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"

namespace platform::security {
namespace {

// These names are part of the file format: classNamed reads them back, and a key stored under a
// name it doesn't know is skipped on load. The last return is reached only for a value outside the
// enum.
const char* className(KeyClass c) {
  switch (c) {
    case KeyClass::publicKey: return "public";
    case KeyClass::privateKey: return "private";
    case KeyClass::symmetric: return "symmetric";
  }
  return "public";
}

// Gives nothing for an unknown name, so applyFileLocked leaves the key out instead of loading it
// under a wrong class.
std::optional<KeyClass> classNamed(const std::string& name) {
  if (name == "public") return KeyClass::publicKey;
  if (name == "private") return KeyClass::privateKey;
  if (name == "symmetric") return KeyClass::symmetric;
  return std::nullopt;
}

// Every field is stored as Base64 so any bytes (service names included) survive the JSON file.
std::string b64(std::string_view s) { return crypto::base64Encode(s); }
std::string b64(const Bytes& b) { return crypto::base64Encode(b); }
// A missing or non-string field gives nothing, as does text that base64Decode refuses; the type is
// checked first because get_ref asks for a string.
std::optional<Bytes> unb64(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return crypto::base64Decode(v.get_ref<const std::string&>());
}

}  // namespace

Keychain& Keychain::shared() {
  static Keychain* store = new Keychain("default");  // never destroyed: usable from exit-time code
  return *store;
}

Keychain::Keychain(std::string name, std::string directory)
    : name_(name.empty() ? "default" : std::move(name)), directory_(std::move(directory)) {
  // Set before any write can be queued: the queued task reaches the store only through this
  // pointer.
  laterWrite_->store = this;
  std::lock_guard lock(mutex_);
  // loadedPath_ is still empty here, so sync sees a new path and reads the file.
  sync();
}

// Worked out anew on each call, because with an empty directory_ the sandbox path may have changed
// since the last one. Name "default" in directory "/data/k" gives "/data/k/default.keychain".
std::string Keychain::currentPath() const {
  std::string dir = directory_;
  if (dir.empty()) {
    dir = files::join(files::sandboxPath(), "Library/Keychains");
  }
  return dir + "/" + name_ + ".keychain";
}

// Compares paths only; it doesn't notice that another process rewrote the same file, which is
// refreshLocked's part. The caller holds mutex_.
void Keychain::sync() const {
  std::string path = currentPath();
  if (path != loadedPath_) loadLocked(path);
}

// Callers declare it after their lock_guard, so it is destroyed first and the directory's lock
// goes while mutex_ is still held. Edits nest: setPassword calls updatePassword, which makes its
// own Editing, and editDepth_ goes 1, 2, 1, 0 with the lock released only at 0.
class Keychain::Editing {
 public:
  explicit Editing(const Keychain& k) : k_(k) {
    if (k_.editDepth_++ > 0) return;
    // Comes before the lock because the path decides which directory to lock. If it loads a file,
    // loadLocked takes and releases a lock of its own first.
    k_.sync();
    const std::string& path = k_.loadedPath_;
    std::string dir = path.substr(0, path.rfind('/'));
    // Without its directory the store can't lock or write: the change then fails when it writes.
    if (!files::createDirectories(dir)) return;
    k_.directoryLock_ = std::make_unique<files::DirectoryLock>(dir);
    // Another process may have written between the last read and the lock, so the file is compared
    // again now that no other store can change it.
    k_.refreshLocked();
  }
  ~Editing() {
    if (--k_.editDepth_ == 0) k_.directoryLock_.reset();
  }
  Editing(const Editing&) = delete;
  Editing& operator=(const Editing&) = delete;

 private:
  const Keychain& k_;
};

void Keychain::loadLocked(const std::string& path) const {
  // Set before applyFileLocked, which copies it into diskPath_.
  loadedPath_ = path;
  later_.clear();  // they were changes of the file left behind
  std::string dir = path.substr(0, path.rfind('/'));
  std::optional<std::string> text;
  // A change of this store already holds a directory's lock (a reload inside a transaction): no second one.
  if (!directoryLock_ && files::isDirectory(dir)) {
    // Stores write under this lock, so a temporary copy found while holding it belongs to no write
    // in progress.
    files::DirectoryLock lock(dir);
    const std::string file = path.substr(path.rfind('/') + 1);
    files::removeStaleTemporaries(dir, [&](std::string_view target) { return target == file; });
    text = files::readRegularFile(path, kMaxKeychainFileBytes);
  } else {
    text = files::readRegularFile(path, kMaxKeychainFileBytes);
  }
  applyFileLocked(text);
}

// Called only by the outermost Editing, when no transaction has unwritten items in the maps. Only
// the changes in later_ can be ahead of the file, and they are laid back over it: if another
// process added B while A waits here, the maps end up with both.
void Keychain::refreshLocked() const {
  std::optional<std::string> text = files::readRegularFile(loadedPath_, kMaxKeychainFileBytes);
  // An empty diskPath_ stands for "no file", so a file still absent counts as unchanged.
  const bool same = text ? diskPath_ == loadedPath_ && *text == diskText_ : diskPath_.empty();
  if (!same) {
    applyFileLocked(text);
    applyLaterLocked();
  }
}

void Keychain::applyLaterLocked() const {
  for (const auto& [id, value] : later_) {
    if (value) {
      passwords_[id] = *value;
    } else {
      passwords_.erase(id);
    }
  }
}

void Keychain::applyFileLocked(const std::optional<std::string>& text) const {
  passwords_.clear();
  keys_.clear();
  diskPath_.clear();
  diskText_.clear();
  if (!text) return;
  diskPath_ = loadedPath_;
  // Recorded before parsing, so a file that doesn't parse also counts as seen and refreshLocked
  // doesn't apply it again until its bytes change.
  diskText_ = *text;
  // Through the JSON reader and its nesting limit: the file is input like any other.
  std::optional<Value> parsed = json::read(*text);
  if (!parsed || !parsed->is_object()) return;  // corrupt or foreign: an empty store
  const Value& root = *parsed;
  const Value& passwords = get(root, "passwords");
  if (passwords.is_array()) {
    for (const Value& item : passwords) {
      auto service = unb64(get(item, "service"));
      auto account = unb64(get(item, "account"));
      auto data = unb64(get(item, "data"));
      // One damaged entry is dropped alone and the rest still load. Of two entries with the same
      // service and account, the later one wins.
      if (!service || !account || !data) continue;
      passwords_[{std::string(service->begin(), service->end()), std::string(account->begin(), account->end())}] =
          std::move(*data);
    }
  }
  const Value& keys = get(root, "keys");
  if (keys.is_array()) {
    for (const Value& item : keys) {
      auto tag = unb64(get(item, "tag"));
      auto data = unb64(get(item, "data"));
      auto keyClass = classNamed(stringOf(get(item, "class")));
      // An empty tag is refused here as in addKey.
      if (!tag || tag->empty() || !data || !keyClass) continue;
      keys_[std::move(*tag)] = KeyItem{*keyClass, std::move(*data)};
    }
  }
}

// Inside a transaction this reports success before anything is written, so the callers' undo steps
// don't run there; transaction() handles a failed write for all of them.
std::int32_t Keychain::saveLocked() const {
  if (transactionDepth_ > 0) {  // written once when the outermost transaction ends
    savePending_ = true;
    return kKeychainSuccess;
  }
  return writeLocked();
}

std::int32_t Keychain::writeLocked() const {
  // Writes to the file the items came from, not to currentPath(): if the sandbox setting changes
  // during a transaction, its items still go to the file they belong to.
  std::string path = loadedPath_;
  std::string dir = path.substr(0, path.rfind('/'));
  // A change holding the directory's lock has just made sure of the directory.
  if (!directoryLock_ && !files::createDirectories(dir)) return kKeychainIOError;
  Value root = Value::object();
  root["version"] = 1;
  Value passwords = Value::array();
  // The maps iterate in key order, so equal contents give equal text whatever the order of the
  // edits. The comparison with diskText_ relies on that.
  for (const auto& [id, data] : passwords_) {
    passwords.push_back({{"service", b64(id.first)}, {"account", b64(id.second)}, {"data", b64(data)}});
  }
  Value keys = Value::array();
  for (const auto& [tag, item] : keys_) {
    keys.push_back({{"tag", b64(tag)}, {"class", className(item.keyClass)}, {"data", b64(item.data)}});
  }
  root["passwords"] = std::move(passwords);
  root["keys"] = std::move(keys);
  std::string text = root.dump();
  if (diskPath_ == path && diskText_ == text) {  // the file already holds exactly this
    later_.clear();
    return kKeychainSuccess;
  }
  if (!files::writeFileAtomically(path, text)) return kKeychainIOError;
  diskPath_ = path;
  diskText_ = std::move(text);
  // The pending changes were already in passwords_, so this write carried them too.
  later_.clear();
  return kKeychainSuccess;
}

std::int32_t Keychain::setPasswordLater(std::string_view service, std::string_view account,
                                        std::optional<Bytes> value) {
  if (service.empty()) return kKeychainParam;
  // Registered once, on the first call. It covers the shared store, which has no destructor run;
  // other stores write from their destructor.
  static const bool atExit = std::atexit([] { Keychain::shared().writePending(); }) == 0;
  (void)atExit;
  std::lock_guard lock(mutex_);
  sync();
  auto id = std::make_pair(std::string(service), std::string(account));
  if (value) {
    passwords_[id] = *value;
  } else {
    passwords_.erase(id);
  }
  // Only the first change after a write starts a timer, so a burst shares one write. With 500 ms,
  // a change at 0 written early at 100 and a new one at 200 leave two timers: the one at 500
  // writes the new change, the one at 700 finds nothing.
  const bool scheduled = !later_.empty();
  later_[id] = std::move(value);
  if (!scheduled) {
    // The task shares ownership of laterWrite_, so it may run after the store is gone and then
    // finds a null pointer. Holding its mutex during the write makes the destructor wait.
    dispatch::globalQueue().asyncAfter(laterDelay_, [write = laterWrite_] {
      std::lock_guard held(write->mutex);
      if (write->store) write->store->writePending();
    });
  }
  return kKeychainSuccess;
}

std::int32_t Keychain::writePending() {
  std::lock_guard lock(mutex_);
  // Checked before Editing, so a call with nothing pending takes no directory lock.
  if (later_.empty()) return kKeychainSuccess;
  Editing editing(*this);
  if (later_.empty()) return kKeychainSuccess;  // the store moved to another file meanwhile
  const std::int32_t status = writeLocked();
  if (status != kKeychainSuccess) {
    // What could not be written is not kept: the items are the file's again.
    later_.clear();
    applyFileLocked(files::readRegularFile(loadedPath_, kMaxKeychainFileBytes));
  }
  return status;
}

bool Keychain::writable() const {
  std::lock_guard lock(mutex_);
  sync();
  const std::string dir = loadedPath_.substr(0, loadedPath_.rfind('/'));
  return files::createDirectories(dir) && ::access(dir.c_str(), W_OK) == 0;
}

void Keychain::setLaterDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  laterDelay_ = delay;
}

// Writes first, then cuts the link. writePending has released mutex_ by the time laterWrite_'s
// mutex is taken; the queued task locks them in the order laterWrite_, mutex_, and holding both
// here the other way round could deadlock.
Keychain::~Keychain() {
  writePending();
  std::lock_guard held(laterWrite_->mutex);
  laterWrite_->store = nullptr;
}

// ---- generic passwords ----

std::int32_t Keychain::addPassword(std::string_view service, std::string_view account, const Bytes& value) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(mutex_);
  Editing editing(*this);
  auto id = std::make_pair(std::string(service), std::string(account));
  if (passwords_.count(id)) return kKeychainDuplicateItem;
  passwords_[id] = value;
  std::int32_t status = saveLocked();
  if (status != kKeychainSuccess) passwords_.erase(id);
  return status;
}

std::int32_t Keychain::updatePassword(std::string_view service, std::string_view account, const Bytes& value) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(mutex_);
  Editing editing(*this);
  auto it = passwords_.find({std::string(service), std::string(account)});
  if (it == passwords_.end()) return kKeychainItemNotFound;
  Bytes old = std::exchange(it->second, value);
  std::int32_t status = saveLocked();
  if (status != kKeychainSuccess) it->second = std::move(old);
  return status;
}

std::int32_t Keychain::setPassword(std::string_view service, std::string_view account, const Bytes& value) {
  if (service.empty()) return kKeychainParam;
  std::lock_guard lock(mutex_);
  // Keeps the directory's lock over both attempts, so no other process can add the item between
  // the failed update and the add.
  Editing editing(*this);
  std::int32_t status = updatePassword(service, account, value);
  return status == kKeychainItemNotFound ? addPassword(service, account, value) : status;
}

// Reads what this store holds without looking at the file again: another process's write to the
// same file shows after this store's next change or reload().
std::optional<Bytes> Keychain::password(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  sync();
  auto it = passwords_.find({std::string(service), std::string(account)});
  if (it == passwords_.end()) return std::nullopt;
  return it->second;
}

std::int32_t Keychain::deletePassword(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  Editing editing(*this);
  auto it = passwords_.find({std::string(service), std::string(account)});
  if (it == passwords_.end()) return kKeychainItemNotFound;
  // Taken out before erase invalidates the iterator, so that a failed write can put it back.
  Bytes old = std::move(it->second);
  passwords_.erase(it);
  std::int32_t status = saveLocked();
  if (status != kKeychainSuccess) passwords_[{std::string(service), std::string(account)}] = std::move(old);
  return status;
}

// ---- keys ----

std::int32_t Keychain::addKey(const Bytes& tag, const Bytes& keyData, KeyClass keyClass) {
  if (tag.empty()) return kKeychainParam;
  std::lock_guard lock(mutex_);
  Editing editing(*this);
  if (keys_.count(tag)) return kKeychainDuplicateItem;
  keys_[tag] = KeyItem{keyClass, keyData};
  std::int32_t status = saveLocked();
  if (status != kKeychainSuccess) keys_.erase(tag);
  return status;
}

std::optional<Bytes> Keychain::key(const Bytes& tag) const {
  std::lock_guard lock(mutex_);
  sync();
  auto it = keys_.find(tag);
  if (it == keys_.end()) return std::nullopt;
  return it->second.data;
}

std::int32_t Keychain::deleteKey(const Bytes& tag) {
  std::lock_guard lock(mutex_);
  Editing editing(*this);
  auto it = keys_.find(tag);
  if (it == keys_.end()) return kKeychainItemNotFound;
  KeyItem old = std::move(it->second);
  keys_.erase(it);
  std::int32_t status = saveLocked();
  if (status != kKeychainSuccess) keys_[tag] = std::move(old);
  return status;
}

std::optional<Bytes> Keychain::replaceKey(const Bytes& tag, const Bytes& keyData, KeyClass keyClass) {
  std::lock_guard lock(mutex_);
  // Held over the delete and the add, so both work on the same state of the file. An empty tag
  // ends with nothing, because addKey refuses it.
  Editing editing(*this);
  // Replacing a key by the same key changes nothing: the store (and its file) stay as they are.
  if (auto it = keys_.find(tag); it != keys_.end() && it->second.keyClass == keyClass && it->second.data == keyData) {
    return it->second.data;
  }
  deleteKey(tag);
  std::int32_t status = addKey(tag, keyData, keyClass);
  if (status != kKeychainSuccess && status != kKeychainDuplicateItem) return std::nullopt;
  return key(tag);
}

// Holds mutex_ and the directory's lock while body runs, so a long body holds up other threads and
// other processes that change a store there. Transactions nest; only the outermost one writes, and
// only if a call inside asked for a save.
void Keychain::transaction(const std::function<void(Keychain&)>& body) {
  std::lock_guard lock(mutex_);
  Editing editing(*this);
  ++transactionDepth_;
  if (body) body(*this);
  if (--transactionDepth_ == 0 && savePending_) {
    // A delete and re-add of the same item ends where it began: the file is not touched then.
    savePending_ = false;
    // What could not be written is not kept: the items stay the file's.
    if (writeLocked() != kKeychainSuccess) {
      applyFileLocked(files::readRegularFile(loadedPath_, kMaxKeychainFileBytes));
      // applyFileLocked has wiped the changes of setPasswordLater from the map too; they are still
      // in later_, so they are laid back and wait for their own write.
      applyLaterLocked();
    }
  }
}

// ---- store ----

void Keychain::clear() {
  std::lock_guard lock(mutex_);
  Editing editing(*this);
  passwords_.clear();
  keys_.clear();
  // Matches the state of an absent file, so refreshLocked sees no difference, and the next save is
  // not skipped as already on disk.
  diskPath_.clear();
  diskText_.clear();
  ::unlink(loadedPath_.c_str());
}

void Keychain::reload() {
  std::lock_guard lock(mutex_);
  // Comes first because loadLocked drops later_. It locks mutex_ again, which the recursive mutex
  // allows.
  writePending();
  loadLocked(currentPath());
}

void Keychain::useDirectory(std::string directory) {
  std::lock_guard lock(mutex_);
  directory_ = std::move(directory);
  loadLocked(currentPath());
}

std::string Keychain::path() const {
  std::lock_guard lock(mutex_);
  return currentPath();
}

}  // namespace platform::security
