// The content views of Korvanet's pages: KQAppearanceCanvasView (enter and exit with the time spent on
// the page) ← KQAppearanceLoginView (the login button) ← KQAppearanceAuthView (number, login button,
// checkbox and privacy text laid out from a KQAppearanceAuth). Views raise their events up the responder
// chain (korv_respondEvent) to the page controller. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvanet_client/ui/KQAppearance.h"
#include "korvanet_client/ui/KQInternalPrivacyView.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace korvanet {

// Event names; each value equals its name.
inline constexpr const char* kKQAuthLoginEvent = "kKQAuthLoginEvent";
inline constexpr const char* kKQTouchAuthBtnEvent = "kKQTouchAuthBtnEvent";
inline constexpr const char* kKQAuthSwitchEvent = "kKQAuthSwitchEvent";
inline constexpr const char* kKQAuthTouchPrivacyURL = "kKQAuthTouchPrivacyURL";
inline constexpr const char* kKQAuthCheckPrivacyState = "kKQAuthCheckPrivacyState";
inline constexpr const char* kKQAuthToastEvent = "kKQAuthToastEvent";
inline constexpr const char* kKQWebStartLoadingEvent = "kKQWebStartLoadingEvent";
inline constexpr const char* kKQWebFinishLoadingEvent = "kKQWebFinishLoadingEvent";

// The event transport: sends `event` with `data` from `responder` up the chain; the page controllers end
// it. True when someone took it.
bool korv_respondEvent(platform::ui::Responder& responder, const std::string& event,
                       const platform::Value& data);

// The tag of a custom loading overlay made for authLoadingViewBlock.
inline constexpr long kKQCustomLoadingTag = 10086;

class KQAppearanceCanvasView;

struct KQAppearanceCanvasViewDelegate {
  std::function<void(KQAppearanceCanvasView&)> appearanceViewDidMoveToView;
  std::function<void(KQAppearanceCanvasView&)> appearanceViewDidRemoveFromView;
};

class KQAppearanceCanvasView : public platform::ui::View {
 public:
  using View::View;

  bool windowMode = false;
  double cornerRadius = 0;
  void setTouchEventDelegate(std::weak_ptr<KQAppearanceCanvasViewDelegate> d) {
    touchEventDelegate_ = std::move(d);
  }
  const std::shared_ptr<KQAppearance>& appearance() const { return appearance_; }
  // Stores the appearance; subclasses lay themselves out from it.
  virtual void setAppearance(std::shared_ptr<KQAppearance> appearance) {
    appearance_ = std::move(appearance);
  }
  // Seconds between entering and leaving a superview (system uptime), set when it leaves.
  double residenceTime() const { return residenceTime_; }

  void didMoveToSuperview() override;
  std::string typeName() const override { return "KQAppearanceCanvasView"; }

 private:
  std::weak_ptr<KQAppearanceCanvasViewDelegate> touchEventDelegate_;
  std::shared_ptr<KQAppearance> appearance_;
  double enteredAt_ = 0;
  double residenceTime_ = 0;
};

class KQAppearanceLoginView : public KQAppearanceCanvasView {
 public:
  explicit KQAppearanceLoginView(const platform::ui::Rect& frame = {});
  const std::shared_ptr<platform::ui::Button>& loginButton() const { return loginButton_; }
  std::string typeName() const override { return "KQAppearanceLoginView"; }

 private:
  std::shared_ptr<platform::ui::Button> loginButton_;
};

class KQAppearanceAuthView : public KQAppearanceLoginView {
 public:
  explicit KQAppearanceAuthView(const platform::ui::Rect& frame = {});

  bool toastEnable = false;
  bool animateEnable = false;
  bool ignorePrivacyState = false;
  std::string securityPhone;

  // With a KQAppearanceAuth: lays out background, number, login button, privacy text and checkbox, then
  // calls the appearance's authViewBlock. Anything else is only stored.
  void setAppearance(std::shared_ptr<KQAppearance> appearance) override;

  // Flips the checkbox as a tap does and reports the new state.
  void toggleCheckboxState();
  void loginButtonAction();
  void checkboxAction();
  void switchAccountButtonAction();
  // Shakes the privacy text (nothing while a shake runs).
  void shakeAnimation();

  const std::shared_ptr<platform::ui::ImageView>& backgroundImageView() const { return backgroundImageView_; }
  const std::shared_ptr<platform::ui::Label>& phoneNumberLabel() const { return phoneNumberLabel_; }
  const std::shared_ptr<KQInternalPrivacyCheckbox>& checkbox() const { return checkbox_; }
  const std::shared_ptr<KQInternalPrivacyView>& privacyView() const { return privacyView_; }
  std::string typeName() const override { return "KQAppearanceAuthView"; }

 private:
  void layOut(const KQAppearanceAuth& a);
  bool buttonShouldBeEnabled() const;
  void wire();
  std::shared_ptr<platform::ui::ImageView> backgroundImageView_;
  std::shared_ptr<platform::ui::Label> phoneNumberLabel_;
  std::shared_ptr<KQInternalPrivacyCheckbox> checkbox_;
  std::shared_ptr<KQInternalPrivacyView> privacyView_;
  std::shared_ptr<KQInternalPrivacyViewTouchDelegate> privacyDelegate_;
  bool wired_ = false;
};

}  // namespace korvanet
