/*
 * Builds the login page's content view from an appearance record and turns its taps into named
 * events. setAppearance wires the callbacks once and then runs layOut, which places the elements
 * in a fixed order because later frames derive from earlier ones: the login button hangs under the
 * number, and the checkbox is centred on the privacy text. Taps come back through
 * loginButtonAction and toggleCheckboxState and go up the responder chain by korv_respondEvent.
 * The flags that layOut copies from the appearance decide both whether the button is enabled and
 * what a tap on it does.
 */
#include "korvanet_client/ui/KQAppearanceCanvasView.h"

#include <algorithm>

#include "korvanet_client/ui/KQAppearanceUtility.h"
#include "korvanet_client/ui/KQInternalPrivacyResolver.h"
#include "platform/foundation/date.h"
#include "platform/ui/screen.h"

namespace korvanet {

namespace ui = platform::ui;
using platform::Value;

bool korv_respondEvent(ui::Responder& responder, const std::string& event, const Value& data) {
  return responder.sendEventUpChain(event, data);
}

// --- canvas ----------------------------------------------------------------------------------------

void KQAppearanceCanvasView::didMoveToSuperview() {
  auto d = touchEventDelegate_.lock();
  if (superview()) {
    enteredAt_ = platform::date::systemUptime();
    if (d && d->appearanceViewDidMoveToView) d->appearanceViewDidMoveToView(*this);
  } else {
    // Written before the callback, because the controller reads residenceTime() inside it. A view
    // attached at uptime 100 and removed at 107.5 reports 7.5 seconds.
    residenceTime_ = platform::date::systemUptime() - enteredAt_;
    if (d && d->appearanceViewDidRemoveFromView) d->appearanceViewDidRemoveFromView(*this);
  }
}

KQAppearanceLoginView::KQAppearanceLoginView(const ui::Rect& frame)
    : KQAppearanceCanvasView(frame), loginButton_(ui::Button::withType(ui::ButtonType::Custom)) {}

// --- auth view -------------------------------------------------------------------------------------

KQAppearanceAuthView::KQAppearanceAuthView(const ui::Rect& frame) : KQAppearanceLoginView(frame) {}

// Runs from setAppearance and not from the constructor, because weak_from_this() gives nothing
// until a shared_ptr owns the view. The wired_ guard keeps a second appearance from registering
// the tap action again.
void KQAppearanceAuthView::wire() {
  if (wired_) return;
  wired_ = true;
  std::weak_ptr<View> weak = weak_from_this();
  // The view owns the button and the privacy delegate, and these hold the lambdas; a strong
  // capture would be a cycle that keeps the view alive.
  auto self = [weak] { return std::static_pointer_cast<KQAppearanceAuthView>(weak.lock()); };
  loginButton()->addAction(ui::ControlEvent::TouchUpInside, [self] {
    if (auto v = self()) v->loginButtonAction();
  });
  privacyDelegate_ = std::make_shared<KQInternalPrivacyViewTouchDelegate>();
  privacyDelegate_->privacyViewDidTouchPrivacyURL = [self](KQInternalPrivacyView&, const std::string& url) {
    if (auto v = self()) korv_respondEvent(*v, kKQAuthTouchPrivacyURL, url);
  };
  privacyDelegate_->privacyViewShouldChangePrivacyState = [self] {
    if (auto v = self()) v->toggleCheckboxState();
  };
}

void KQAppearanceAuthView::setAppearance(std::shared_ptr<KQAppearance> appearance) {
  KQAppearanceCanvasView::setAppearance(appearance);
  if (auto auth = std::dynamic_pointer_cast<KQAppearanceAuth>(appearance)) {
    // Wiring comes first: layOut hands privacyDelegate_ to the privacy view it creates, and wire()
    // is what makes that delegate.
    wire();
    layOut(*auth);
  }
}

// With the box unticked the button stays enabled as long as a tap still has an effect, which means
// one of the three flags is set. With all three off, only a ticked box enables it.
bool KQAppearanceAuthView::buttonShouldBeEnabled() const {
  return (checkbox_ && checkbox_->isSelected()) || toastEnable || animateEnable || ignorePrivacyState;
}

// May run again for a new size or appearance: subviews are created on the first pass and reused
// later, while frames and contents are written anew. The view's bounds must already be final,
// since every position derives from them.
void KQAppearanceAuthView::layOut(const KQAppearanceAuth& a) {
  const double W = bounds().width(), H = bounds().height();
  const ui::Rect screen = ui::Screen::main().bounds();
  const double sx = KQScreenScaleX(), sy = KQScreenScaleY();
  const bool landscape = screen.width() > screen.height();
  const ui::Rect inside = bounds();

  // 1. Background.
  if (a.backGroundImage) {
    if (!backgroundImageView_) {
      backgroundImageView_ = ui::make<ui::ImageView>();
      insertSubview(backgroundImageView_, 0);  // behind every element
    }
    backgroundImageView_->setFrame(bounds());
    backgroundImageView_->setImage(a.backGroundImage);
  }

  // 2. Number.
  if (!phoneNumberLabel_) {
    phoneNumberLabel_ = ui::make<ui::Label>();
    addSubview(phoneNumberLabel_);
  }
  phoneNumberLabel_->setAttributedText(ui::AttributedString(securityPhone, a.phoneNumberAttributes()));
  // The label must take its size from the new text before that size is used to centre it.
  phoneNumberLabel_->sizeToFit();
  const ui::Size n = phoneNumberLabel_->frame().size;
  const ui::Point offset = a.phoneNumberOffsetPoint;
  // offset.x shifts the label from the centre, while offset.y is a distance from the top. With W
  // 375, a label 120 wide and offset.x 10, x is 127.5 + 10 = 137.5.
  ui::Rect number((W - n.width) / 2 + (KQLengthIsSet(offset.x) ? offset.x : 0), 0, n.width, n.height);
  // The top offset wins over the bottom margin. With H 667, a label 24 high and only a bottom
  // margin of 400, y is 667 - 24 - 400 = 243.
  if (KQLengthIsSet(offset.y))
    number.origin.y = offset.y;
  else if (KQLengthIsSet(a.phoneNumberBottomMargin))
    number.origin.y = H - n.height - a.phoneNumberBottomMargin;
  else
    number.origin.y = 140 * sy;
  // A number that is not wholly inside the view loses both of the caller's offsets, not just the
  // one that pushed it out.
  if (!inside.contains(number)) number.origin = ui::Point{(W - n.width) / 2, 140 * sy};
  phoneNumberLabel_->setFrame(number);

  // 3. Login button.
  toastEnable = a.checkTipText.has_value();
  animateEnable = a.privacyUncheckAnimation;
  ignorePrivacyState = a.ignorePrivacyState;
  ui::Button& login = *loginButton();
  if (!login.superview()) addSubview(loginButton());
  login.setAttributedTitle(a.loginBtnText(), ui::kStateNormal);
  login.setBackgroundImage(a.loginBtnNormalImg(), ui::kStateNormal);
  login.setBackgroundImage(a.loginBtnDisabledImg(), ui::kStateDisabled);
  login.setBackgroundImage(a.loginBtnHighlightedImg(), ui::kStateHighlighted);
  // The same rule as buttonShouldBeEnabled(), but with the appearance's state: the checkbox is
  // created or updated only in step 5.
  login.setEnabled(a.privacyState || toastEnable || animateEnable || ignorePrivacyState);
  // In landscape the margin is a third of the width, so the default button fills the middle third.
  const double m = landscape ? W / 3 : 45 * sx;
  const double d = number.maxY() + 10 * sy;
  const double height = a.loginBtnHeight;
  const double x = KQLengthIsSet(a.loginBtnOriginXL) ? a.loginBtnOriginXL : m;
  // A missing right margin copies the left one, so the button stays centred: W 375 with only a
  // left margin of 30 gives a width of 315.
  const double right = KQLengthIsSet(a.loginBtnOriginXR) ? a.loginBtnOriginXR : x;
  double y = d;
  // Here the bottom margin wins over the top offset, the reverse of the number's order.
  if (KQLengthIsSet(a.loginBtnBottomMargin))
    y = H - height - a.loginBtnBottomMargin;
  else if (KQLengthIsSet(a.loginBtnOffsetY))
    y = a.loginBtnOffsetY;
  double width = W - x - right;
  if (landscape && width < m) width = m;
  ui::Rect button(x, y, width, height);
  // In portrait only y falls back to the place under the number; in landscape the caller's x and
  // width are dropped too.
  if (!inside.contains(button))
    button = landscape ? ui::Rect(m, d, m, height) : ui::Rect(x, d, width, height);
  login.setFrame(button);

  // 4. Privacy text.
  const double side = std::max(a.checkBoxSideLength, 12.0);
  const double c = windowMode && landscape ? 15 : 45 * sx;
  // Leaves room for the checkbox and a gap of 1.5 on the left, and the same on the right. On a
  // screen and view 375 wide with a box of 12, it is 12 + 45 + 1.5 = 58.5, which leaves 258 for
  // the text.
  const double margin = side + c + 1.5;
  // The caller's margins count only as a pair; one alone is ignored.
  const bool both = KQLengthIsSet(a.privacyOriginXL) && KQLengthIsSet(a.privacyOriginXR);
  const double left = both ? a.privacyOriginXL : margin;
  const double rightMargin = both ? a.privacyOriginXR : margin;
  KQInternalPrivacyResolver resolver(a.privacyTemplate(), a.appPrivacies);
  resolver.setDetectedPlaceholder("&&");
  if (a.enableGuillemet) resolver.setEnclosePrivacyMark("《》");
  ui::TextAttributes link;
  link.foregroundColor = a.privacyColor();
  if (!privacyView_) {
    privacyView_ = KQInternalPrivacyView::make();
    privacyView_->setPrivacyDelegate(privacyDelegate_);
    addSubview(privacyView_);
  }
  // Margins wider than the view leave no width: the text is measured at width 0, never below.
  const double textWidth = std::max(0.0, W - left - rightMargin);
  // The text is set before the height is read, because the height depends on how it wraps at
  // textWidth.
  privacyView_->setAttributedPrivacyText(resolver.resolvedPrivacyWithAttributes(a.privacyAttributes()),
                                         textWidth, link);
  const double h = privacyView_->frame().height();
  const double b =
      KQLengthIsSet(a.privacyBottomMargin) && a.privacyBottomMargin > 0 ? a.privacyBottomMargin : 15 * sy;
  ui::Rect privacy(left, KQLengthIsSet(a.privacyOffsetY) ? a.privacyOffsetY : H - h - b, textWidth, h);
  if (!inside.contains(privacy)) privacy.origin.y = H - h - 15 * sy;
  privacyView_->setFrame(privacy);

  // 5. Checkbox.
  if (!checkbox_) {
    checkbox_ = std::make_shared<KQInternalPrivacyCheckbox>();
    std::weak_ptr<View> weak = weak_from_this();
    checkbox_->addAction(ui::ControlEvent::TouchUpInside, [weak] {
      if (auto v = std::static_pointer_cast<KQAppearanceAuthView>(weak.lock())) v->checkboxAction();
    });
    addSubview(checkbox_);
  }
  // Each layout takes the tick from the appearance, not from what the user last tapped.
  checkbox_->setSelected(a.privacyState);
  checkbox_->setCheckedImage(a.privacyCheckedImg(), a.privacyUncheckedImg());
  // Centres the box on the text: a text at y 600 and 40 high with a box of 12 gives 614.
  const double defaultY = privacy.y() + (privacy.height() - side) / 2;
  double boxY = defaultY;
  if (KQLengthIsSet(a.checkboxOffsetY))
    boxY = a.checkboxOffsetY;
  else if (KQLengthIsSet(a.checkboxOffsetY_B))
    boxY = H - side - a.checkboxOffsetY_B;
  ui::Rect box(KQLengthIsSet(a.checkboxOffsetX) ? a.checkboxOffsetX : c, boxY, side, side);
  // Only the direction that leaves the view falls back: a box whose x fits stays beside the text the caller
  // placed for it (the default x would lie over a text with the caller's margins).
  if (!inside.contains(box)) box = ui::Rect(box.x() >= 0 && box.maxX() <= W ? box.x() : c, defaultY, side, side);
  checkbox_->setFrame(box);

  // 6. The caller's own views.
  if (a.authViewBlock) a.authViewBlock(*this, number, button, box, privacy);
}

void KQAppearanceAuthView::loginButtonAction() {
  const bool enabled = loginButton()->isEnabled();
  // A ticked box leads to the login event alone. Unticked, the three flags are tested
  // independently, so one tap can raise both the toast and the shake.
  if (checkbox_ && checkbox_->isSelected()) {
    korv_respondEvent(*this, kKQAuthLoginEvent, enabled);
    return;
  }
  if (ignorePrivacyState) korv_respondEvent(*this, kKQTouchAuthBtnEvent, enabled);
  if (toastEnable) korv_respondEvent(*this, kKQAuthToastEvent, "");
  if (animateEnable) shakeAnimation();
}

void KQAppearanceAuthView::checkboxAction() { toggleCheckboxState(); }

void KQAppearanceAuthView::toggleCheckboxState() {
  if (!checkbox_) return;
  // The box flips first, because the enabled rule and the reported event both read its new state.
  checkbox_->setSelected(!checkbox_->isSelected());
  loginButton()->setEnabled(buttonShouldBeEnabled());
  korv_respondEvent(*this, kKQAuthCheckPrivacyState, checkbox_->isSelected());
}

void KQAppearanceAuthView::switchAccountButtonAction() { korv_respondEvent(*this, kKQAuthSwitchEvent, ""); }

void KQAppearanceAuthView::shakeAnimation() {
  if (!privacyView_) return;
  ui::Layer& layer = privacyView_->layer();
  // The key doubles as the running mark, so quick taps do not stack shakes.
  if (layer.animationForKey("animation")) return;
  const ui::Point p = privacyView_->center();
  ui::LayerAnimation shake;
  shake.keyPath = "position";
  // Swings 2 points to each side of the current centre. Three repeats, each of 0.05 s out and 0.05
  // s back, last 0.3 s.
  shake.fromValue = Value::array({p.x + 2, p.y});
  shake.toValue = Value::array({p.x - 2, p.y});
  shake.duration = 0.05;
  shake.repeatCount = 3;
  shake.autoreverses = true;
  layer.addAnimation(shake, "animation");
}

}  // namespace korvanet
