/*
 * Keeps one process-wide pointer per transport behind a single mutex. Each getter hands out a copy
 * of the shared pointer, so a caller's transport stays alive while another thread installs a
 * replacement; the copy is null until something is installed.
 */
#include "razotel_client/VexorTransportSeams.h"

#include <mutex>

namespace razotel {
namespace {

std::mutex& seamMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::shared_ptr<VexorAPIRequestTransport>& apiTransport() {
  // Never destroyed: log work still running at exit reads the seams.
  static auto& t = *new std::shared_ptr<VexorAPIRequestTransport>;
  return t;
}
std::shared_ptr<VexorLogUploadTransport>& uploadTransport() {
  static auto& t = *new std::shared_ptr<VexorLogUploadTransport>;
  return t;
}

}  // namespace

std::shared_ptr<VexorAPIRequestTransport> VexorAPIRequestTransport::shared() {
  std::lock_guard lock(seamMutex());
  return apiTransport();
}
// Assignment drops the previous transport with the mutex held, so its destructor must not call
// these accessors.
void VexorAPIRequestTransport::setShared(std::shared_ptr<VexorAPIRequestTransport> t) {
  std::lock_guard lock(seamMutex());
  apiTransport() = std::move(t);
}
std::shared_ptr<VexorLogUploadTransport> VexorLogUploadTransport::shared() {
  std::lock_guard lock(seamMutex());
  return uploadTransport();
}
void VexorLogUploadTransport::setShared(std::shared_ptr<VexorLogUploadTransport> t) {
  std::lock_guard lock(seamMutex());
  uploadTransport() = std::move(t);
}

}  // namespace razotel
