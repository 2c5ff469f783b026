// The full-screen login page.
#include "tessel_login_ios_sdk/RZAuthPage/AllScreenController.h"

namespace tessel {

namespace ui = platform::ui;

void AllScreenController::viewDidLoad() {
  ui::View& root = view();
  if (model().customUIHandler) model().customUIHandler(root);
  checkButtonStatus = model().defaultCheckBoxState;
  applyBackground(root);
  applyStatusBarStyle();
  createThreeElementsView(root);
}

void AllScreenController::authButton(ui::Button& sender) {
  if (sender.isSelected()) return;
  sender.setSelected(true);
  // Scheduled before the block runs, so a block that ends the hold (or closes the page) finds it.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  hold_ = ui::performAfterDelay(kAuthButtonHoldSeconds, [weak] {
    if (auto self = std::static_pointer_cast<AllScreenController>(weak.lock())) self->delayMethod();
  });
  if (authButtonBlock) {
    auto block = authButtonBlock;  // the block may replace itself
    block(tapDictionary());
  }
}

void AllScreenController::delayMethod() {
  hold_.reset();
  if (authBtn) authBtn->setSelected(false);
}

void AllScreenController::holdEnded() {
  // The box ended the hold: the pending end must not cut a later tap's hold short.
  if (hold_) hold_->cancel();
  hold_.reset();
}

}  // namespace tessel
