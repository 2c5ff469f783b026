// The built-in loading overlay of Korvanet's pages: a grey veil with a small white box and a spinner,
// faded in and out over 0.5 s. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/text_view.h"
#include "platform/ui/view.h"

namespace korvanet {

class KQInternalLoadingView : public platform::ui::View {
 public:
  // Alpha 0, veil 0xBEBEBE at 80 %, the 30 × 30 box centred in `frame` with the spinner in its middle.
  explicit KQInternalLoadingView(const platform::ui::Rect& frame);
  static std::shared_ptr<KQInternalLoadingView> initWithPrivateFrame(const platform::ui::Rect& frame) {
    return std::make_shared<KQInternalLoadingView>(frame);
  }

  // A new overlay over `view`'s bounds, in front, started.
  static void startLoadingInSuperView(platform::ui::View& view);
  // Stops the frontmost overlay of `view` (nothing when there is none).
  static void stopLoadingInSuperView(platform::ui::View& view);
  static std::shared_ptr<KQInternalLoadingView> loadingViewForView(platform::ui::View& view);

  // Fades in and starts the spinner; nothing while the spinner already runs.
  void startLoading();
  // Stops the spinner, fades out, then leaves its superview.
  void stopLoading();
  // One 0.5 s animation to alpha 1 (YES) or 0 (NO).
  void tweenAnimationWithState(bool state, std::function<void(bool)> completion = {});

  platform::ui::View& containerView() { return *containerView_; }
  platform::ui::ActivityIndicatorView& loadingActivity() { return *loadingActivity_; }
  std::string typeName() const override { return "KQInternalLoadingView"; }

 private:
  std::shared_ptr<platform::ui::View> containerView_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> loadingActivity_;
};

}  // namespace korvanet
