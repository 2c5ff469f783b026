#include "korvanet_client/ui/KQInternalAlertView.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_layout.h"

namespace korvanet {

namespace ui = platform::ui;

KQInternalAlertView::KQInternalAlertView(const ui::Rect& frame) : View(frame) {
  setAlpha(0);  // a view without a background colour is transparent
  layer().zPosition = 30000000;
  backgroundImageView_ = ui::make<ui::ImageView>();
  titleLabel_ = ui::make<ui::Label>();
  titleLabel_->setNumberOfLines(0);
  backgroundImageView_->addSubview(titleLabel_);
  addSubview(backgroundImageView_);
}

std::shared_ptr<KQInternalAlertView> KQInternalAlertView::showAlertText(const std::string& text,
                                                                        ui::ImagePtr image, ui::View& view) {
  return showAlertText(text, std::move(image), view, 1.5);
}

std::shared_ptr<KQInternalAlertView> KQInternalAlertView::showAlertText(const std::string& text,
                                                                        ui::ImagePtr image, ui::View& view,
                                                                        double delay) {
  auto alert = std::make_shared<KQInternalAlertView>(ui::Screen::main().bounds());
  // Added before the text is set, because setAlertText measures against the superview and would
  // otherwise fall back to the main screen's size.
  view.addSubview(alert);
  alert->setAlertText(text, std::move(image));
  alert->autoHideDelay = delay;
  alert->show();
  return alert;
}

void KQInternalAlertView::setAlertText(const std::string& text, ui::ImagePtr image) {
  ui::TextAttributes a;
  a.font = ui::Font::system(14);
  a.foregroundColor = ui::Color::whiteColor();
  ui::ParagraphStyle p;
  p.lineSpacing = 5;
  p.alignment = ui::TextAlignment::Center;
  p.lineBreakMode = ui::LineBreakMode::CharWrapping;
  a.paragraphStyle = p;
  const ui::AttributedString styled(text, a);

  const ui::View* sup = superview();
  const ui::Size area = sup ? sup->bounds().size : ui::Screen::main().bounds().size;
  // A superview narrower than the margins measures without a limit instead of at a negative width.
  const double width = std::max(0.0, area.width - 100);
  // With a positive width only the height is open, so long text wraps; a superview 375 wide gives
  // a limit of 275.
  const ui::Size box = ui::boundingSize(
      styled, ui::Size{width > 0 ? width : ui::kGreatestFiniteMagnitude, ui::kGreatestFiniteMagnitude});
  const double w = box.width, h = box.height;
  // The box is the text plus 15 points left and right and 10 above and below, which matches the
  // label's origin. Text of 100 × 20 in a 375 × 667 superview gives a box of 130 × 40 at x 122.5
  // and y 452.
  backgroundImageView_->setFrame(
      ui::Rect((area.width - (w + 30)) / 2, area.height - 60 - 155, w + 30, h + 20));
  backgroundImageView_->setImage(std::move(image));
  titleLabel_->setAttributedText(styled);
  titleLabel_->setFrame(ui::Rect(15, 10, w, h));
}

void KQInternalAlertView::show() {
  std::weak_ptr<View> weak = weak_from_this();
  tweenAnimationWithState(true, [weak](bool) {
    if (auto self = std::static_pointer_cast<KQInternalAlertView>(weak.lock())) self->autoHide();
  });
}

void KQInternalAlertView::autoHide() {
  // The strong reference keeps the alert alive through the wait and the fade, even if the caller
  // drops its pointer.
  auto self = std::static_pointer_cast<KQInternalAlertView>(shared_from_this());
  platform::dispatch::mainQueue().asyncAfter(platform::dispatch::seconds(autoHideDelay), [self] {
    self->tweenAnimationWithState(false, [self](bool) { self->removeFromSuperview(); });
  });
}

void KQInternalAlertView::tweenAnimationWithState(bool state, std::function<void(bool)> completion) {
  auto self = shared_from_this();
  ui::animate(
      0.5, 0, ui::kAnimationNone, [self, state] { self->setAlpha(state ? 1 : 0); }, std::move(completion));
}

}  // namespace korvanet
