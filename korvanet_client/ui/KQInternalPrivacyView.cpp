/*
 * Shows the privacy sentence and passes touches on to a delegate: links through the text view's
 * own delegate, other taps through a gesture recogniser on the enclosing view. The checkbox is a
 * separate button with no reference to the view, so the delegate has to connect the two.
 */
#include "korvanet_client/ui/KQInternalPrivacyView.h"

namespace korvanet {

namespace ui = platform::ui;

KQInternalPrivacyView::KQInternalPrivacyView(const ui::Rect& frame) : View(frame) {}

std::shared_ptr<KQInternalPrivacyView> KQInternalPrivacyView::make(const ui::Rect& frame) {
  auto v = std::make_shared<KQInternalPrivacyView>(frame);
  // Runs after make_shared because weak_from_this gives an empty pointer inside the constructor,
  // and the callbacks would then do nothing.
  v->setUp();
  return v;
}

void KQInternalPrivacyView::setUp() {
  textView_ = ui::make<ui::TextView>(ui::Rect(0, 0, frame().width(), frame().height()));
  textView_->editable = false;
  textView_->scrollEnabled = false;
  textView_->showsVerticalScrollIndicator = false;
  textView_->showsHorizontalScrollIndicator = false;
  textView_->textContainerInset = {};
  textView_->setBackgroundColor(ui::Color::clear());

  // The view holds the text delegate and the recogniser, so strong captures in their callbacks
  // would form a cycle and keep the view alive.
  std::weak_ptr<View> weak = weak_from_this();
  textDelegate_ = std::make_shared<ui::TextViewDelegate>();
  textDelegate_->shouldInteractWithURL = [weak](ui::TextView&, const std::string& url, ui::Range,
                                                ui::TextItemInteraction) {
    auto self = std::static_pointer_cast<KQInternalPrivacyView>(weak.lock());
    if (!self) return false;
    auto d = self->privacyDelegate_.lock();
    if (d && d->privacyViewDidTouchPrivacyURL) d->privacyViewDidTouchPrivacyURL(*self, url);
    return false;  // the text view never opens the link itself
  };
  textDelegate_->didChangeSelection = [](ui::TextView& tv) {
    // Drops a selection as soon as it is made; the comparison ends the matter if clearing it calls
    // back here.
    if (tv.selectedRange() != ui::Range{ui::kNotFound, 0}) tv.setSelectedRange(ui::Range{ui::kNotFound, 0});
  };
  textView_->setDelegate(textDelegate_);
  addSubview(textView_);

  setUserInteractionEnabled(true);
  addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer&) {
    if (auto self = std::static_pointer_cast<KQInternalPrivacyView>(weak.lock())) self->tapPrivacyView();
  }));
}

void KQInternalPrivacyView::tapPrivacyView() {
  auto d = privacyDelegate_.lock();
  if (d && d->privacyViewShouldChangePrivacyState) d->privacyViewShouldChangePrivacyState();
}

void KQInternalPrivacyView::setAttributedPrivacyText(const ui::AttributedString& text, double maxWidth,
                                                     const ui::TextAttributes& linkAttributes) {
  textView_->setAttributedText(text);
  textView_->setLinkTextAttributes(linkAttributes);
  // Measured after text and link attributes are set, with the height left open, so the result is
  // the full wrapped height.
  const ui::Size fit = textView_->sizeThatFits(ui::Size{maxWidth, ui::kGreatestFiniteMagnitude});
  textView_->setFrame(ui::Rect(textView_->frame().origin, ui::Size{maxWidth, fit.height}));
  setFrame(ui::Rect(frame().origin, ui::Size{maxWidth, fit.height}));
}

void KQInternalPrivacyCheckbox::setCheckedImage(ui::ImagePtr checked, ui::ImagePtr unchecked) {
  setBackgroundImage(std::move(unchecked), ui::kStateNormal);
  setBackgroundImage(std::move(checked), ui::kStateSelected);
}

void KQInternalPrivacyCheckbox::setHitScale(double scale) {
  hitScale_ = scale;
  const ui::Size s = frame().size;
  // Negative insets reach outward. At scale 0.5 a box 30 wide and 20 high gains 10 above and below
  // and 15 on each side; a later change of size needs another call.
  hitTestEdgeInsets =
      ui::EdgeInsets{-scale * s.height, -scale * s.width, -scale * s.height, -scale * s.width};
}

}  // namespace korvanet
