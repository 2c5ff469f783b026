#include "korvanet_client/ui/KQInternalLoadingView.h"

#include "korvanet_client/ui/KQAppearanceUtility.h"
#include "platform/ui/animation.h"

namespace korvanet {

namespace ui = platform::ui;

KQInternalLoadingView::KQInternalLoadingView(const ui::Rect& frame) : View(frame) {
  setAlpha(0);
  setBackgroundColor(KQAppearanceHexAlphaColor(0xBEBEBE, 0.8));
  containerView_ = ui::make<ui::View>(ui::Rect((frame.width() - 30) / 2, (frame.height() - 30) / 2, 30, 30));
  containerView_->setBackgroundColor(ui::Color::white(1, 0.5));
  containerView_->layer().cornerRadius = 15;
  containerView_->setClipsToBounds(true);
  // A new spinner has its own size.
  loadingActivity_ = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorView::Style::Gray);
  loadingActivity_->setCenter(ui::Point{15, 15});
  containerView_->addSubview(loadingActivity_);
}

void KQInternalLoadingView::startLoadingInSuperView(ui::View& view) {
  auto overlay = initWithPrivateFrame(view.bounds());
  view.addSubview(overlay);  // a new subview lies in front
  overlay->startLoading();
}

void KQInternalLoadingView::stopLoadingInSuperView(ui::View& view) {
  if (auto overlay = loadingViewForView(view)) overlay->stopLoading();
}

std::shared_ptr<KQInternalLoadingView> KQInternalLoadingView::loadingViewForView(ui::View& view) {
  const auto& subs = view.subviews();
  // Searched from the end because later subviews lie in front: with two overlays the newer one is
  // found, even while an older one is still fading out.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (auto overlay = std::dynamic_pointer_cast<KQInternalLoadingView>(*it)) return overlay;
  }
  return nullptr;
}

void KQInternalLoadingView::startLoading() {
  if (loadingActivity_->isAnimating()) return;
  // The constructor leaves the box out of the overlay; it joins on the first start.
  if (!containerView_->superview()) addSubview(containerView_);
  tweenAnimationWithState(true);
  loadingActivity_->startAnimating();
}

void KQInternalLoadingView::stopLoading() {
  loadingActivity_->stopAnimating();
  auto self = std::static_pointer_cast<KQInternalLoadingView>(shared_from_this());
  tweenAnimationWithState(false, [self](bool) { self->removeFromSuperview(); });
}

void KQInternalLoadingView::tweenAnimationWithState(bool state, std::function<void(bool)> completion) {
  auto self = shared_from_this();
  ui::animate(
      0.5, [self, state] { self->setAlpha(state ? 1 : 0); }, std::move(completion));
}

}  // namespace korvanet
