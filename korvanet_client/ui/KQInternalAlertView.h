// The transient alert of Korvanet's pages: one message on a background image, low on the screen above
// its siblings, faded in, then out after a delay and removed. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace korvanet {

class KQInternalAlertView : public platform::ui::View {
 public:
  explicit KQInternalAlertView(const platform::ui::Rect& frame);

  // The next one with a delay of 1.5 s.
  static std::shared_ptr<KQInternalAlertView> showAlertText(const std::string& text,
                                                            platform::ui::ImagePtr image,
                                                            platform::ui::View& view);
  // An alert over the main screen's bounds, added to `view`, shown; it hides itself `delay` s later.
  static std::shared_ptr<KQInternalAlertView> showAlertText(const std::string& text,
                                                            platform::ui::ImagePtr image,
                                                            platform::ui::View& view, double autoHideDelay);

  // The text in white system font 14, centred, with line spacing 5; the box is measured for the
  // superview's width less 100 and placed with its top 215 points above the superview's bottom.
  void setAlertText(const std::string& text, platform::ui::ImagePtr backgroundImage);
  // Fades in (0.5 s), then autoHide.
  void show();
  // After autoHideDelay on the main queue: fades out (0.5 s) and leaves its superview.
  void autoHide();
  void tweenAnimationWithState(bool state, std::function<void(bool)> completion = {});

  double autoHideDelay = 1.5;
  platform::ui::Label& titleLabel() { return *titleLabel_; }
  platform::ui::ImageView& backgroundImageView() { return *backgroundImageView_; }
  std::string typeName() const override { return "KQInternalAlertView"; }

 private:
  std::shared_ptr<platform::ui::Label> titleLabel_;
  std::shared_ptr<platform::ui::ImageView> backgroundImageView_;
};

}  // namespace korvanet
