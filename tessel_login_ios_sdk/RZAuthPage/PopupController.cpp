// The pop-up login page.
#include "tessel_login_ios_sdk/RZAuthPage/PopupController.h"

namespace tessel {

namespace ui = platform::ui;

// Asking isBottomPop and the model happens here, once, so the code that creates the page must set
// both before the view loads.
void PopupController::viewDidLoad() {
  ui::View& root = view();
  applyStatusBarStyle();
  popView = ui::make<ui::View>(model().popupRect);
  popView->setTag(kRZTagPopupCard);
  applyBackground(*popView);
  root.addSubview(popView);

  ui::ShapeMask mask;
  mask.frame = popView->bounds();
  mask.path = popView->bounds();
  mask.corners = isBottomPop ? (ui::kCornerTopLeft | ui::kCornerTopRight) : ui::kCornerAll;
  mask.cornerRadii = ui::Size{model().popupCornerRadius, model().popupCornerRadius};
  popView->layer().mask = mask;

  // The custom area goes in first, so the number, login button and privacy area added afterwards
  // lie above it.
  if (model().customUIHandler) model().customUIHandler(*popView);
  // Matches the selection createThreeElementsView gives the box, so a login tap before any box tap
  // still reports the right state.
  checkButtonStatus = model().defaultCheckBoxState;
  createThreeElementsView(*popView);
}

void PopupController::authButton(ui::Button&) {
  if (authButtonBlock) {
    // The local copy keeps the block alive for the whole call, even if it clears or replaces
    // authButtonBlock.
    auto block = authButtonBlock;
    block(tapDictionary());
  }
}

}  // namespace tessel
