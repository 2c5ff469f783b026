// Inside the layer: the machinery of modal presentation. One transition runs at a time; requests made
// meanwhile wait in order.
#pragma once

#include <deque>
#include <functional>

#include "platform/ui/presentation.h"

namespace platform::ui {

class PresentationEngine {
 public:
  static PresentationEngine& instance();
  void present(ViewController& presenter, const ViewControllerPtr& vc, bool animated, Completion completion);
  void dismiss(ViewController& from, bool animated, Completion completion);
  bool busy() const { return busy_; }
  // Forgets queued requests and any running transition (tests start clean).
  void reset();

 private:
  void startPresent(const ViewControllerPtr& presenter, const ViewControllerPtr& vc, bool animated, Completion completion);
  void startDismiss(const ViewControllerPtr& presenter, const ViewControllerPtr& vc, bool animated, Completion completion);
  void dismissAbove(ViewController& vc);
  void done();
  bool busy_ = false;
  std::deque<std::function<void()>> queue_;
  unsigned long generation_ = 0;
};

}  // namespace platform::ui
