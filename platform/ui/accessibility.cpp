/*
 * Appends each posted notification to one process-wide list, which callers can read back and
 * clear.
 */
#include "platform/ui/accessibility.h"

namespace platform::ui {
namespace {

std::vector<PostedAccessibilityNotification>& posted() {
  // Allocated once and not freed, so it stays usable during static destruction.
  static auto* list = new std::vector<PostedAccessibilityNotification>();
  return *list;
}

}  // namespace

void accessibilityPostNotification(AccessibilityNotification notification, const Value& argument) {
  posted().push_back({notification, argument});
}

const std::vector<PostedAccessibilityNotification>& postedAccessibilityNotifications() { return posted(); }

void resetAccessibilityNotifications() { posted().clear(); }

}  // namespace platform::ui
