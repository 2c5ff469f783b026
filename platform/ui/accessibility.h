// Accessibility notifications (the platform's UIAccessibilityPostNotification): pages post them so a
// screen reader announces a change. Headless, they are recorded in order for tests. Main thread only.
#pragma once

#include <vector>

#include "platform/foundation/value.h"

namespace platform::ui {

// The platform's notification values.
enum class AccessibilityNotification : int {
  ScreenChanged = 1000,
  LayoutChanged = 1001,
  Announcement = 1008
};

struct PostedAccessibilityNotification {
  AccessibilityNotification notification;
  Value argument;  // the text to announce (null when none)
};

void accessibilityPostNotification(AccessibilityNotification notification, const Value& argument);
// Everything posted since the last reset, oldest first.
const std::vector<PostedAccessibilityNotification>& postedAccessibilityNotifications();
void resetAccessibilityNotifications();

}  // namespace platform::ui
