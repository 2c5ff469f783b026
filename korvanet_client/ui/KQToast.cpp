#include "korvanet_client/ui/KQToast.h"

#include <algorithm>
#include <map>

#include "korvanet_client/ui/KQPageConsole.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/label.h"

namespace korvanet {

namespace ui = platform::ui;

namespace {

// Exactly 100 units still pass. A character outside the basic plane, such as most emoji, counts as
// two.
constexpr std::size_t kMaxToastLength = 100;  // UTF-16 units

// The parents' last toasts (the platform keeps them as associated objects of the parent).
struct Shown {
  // The table must not keep a parent alive, so it is held weakly. The toast is held strongly and
  // stays here after it has been hidden, until the entry is replaced or swept.
  std::weak_ptr<const ui::View> parent;
  std::shared_ptr<KQToastView> toast;
};
std::map<const ui::View*, Shown>& shownToasts() {
  static auto* m = new std::map<const ui::View*, Shown>();
  return *m;
}

void forgetGoneParents() {
  auto& m = shownToasts();
  // erase() returns the next valid iterator; advancing an erased one would be undefined.
  for (auto it = m.begin(); it != m.end();) it = it->second.parent.expired() ? m.erase(it) : std::next(it);
}

}  // namespace

std::shared_ptr<KQToastStyle> KQToastStyle::initWithDefaultStyle() {
  std::shared_ptr<KQToastStyle> s(new KQToastStyle());
  s->backgroundColor = ui::Color::black().withAlpha(0.8);
  s->messageColor = ui::Color::whiteColor();
  s->setMaxWidthPercentage(0.8);
  s->messageFont = ui::Font::system(16);
  s->cornerRadius = 8;
  return s;
}

// Out-of-range shares are pulled to the nearest bound: 1.5 becomes 1, -0.2 becomes 0.
void KQToastStyle::setMaxWidthPercentage(double p) { maxWidthPercentage_ = std::clamp(p, 0.0, 1.0); }

KQToastManager& KQToastManager::shared() {
  static auto* m = new KQToastManager();
  return *m;
}

bool isEmptyMessage(const std::optional<std::string>& message) {
  if (!message) return true;
  // An empty string also finds no other character and so counts as empty. Only ASCII white space
  // is skipped.
  return message->find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

std::shared_ptr<KQToastView> showedToast(const ui::View& parent) {
  auto it = shownToasts().find(&parent);
  // The address alone is not enough: a new view may be allocated where a gone parent was, and the
  // expired weak pointer tells them apart.
  if (it == shownToasts().end() || it->second.parent.expired()) return nullptr;
  return it->second.toast;
}

std::shared_ptr<KQToastView> toastViewForMessage(const ui::View& parent,
                                                 const std::optional<std::string>& message,
                                                 const KQToastStylePtr& given) {
  if (isEmptyMessage(message) || ui::utf16Length(*message) > kMaxToastLength) {
    KQPagePrintConsole("Toast信息不符合规范", "请检查Toast是否为nil，空格或者超过100个字符");
    return nullptr;
  }
  KQToastStylePtr style = given ? given : KQToastManager::sharedStyle();
  auto toast = ui::make<KQToastView>();
  toast->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleTopMargin |
                             ui::kFlexibleBottomMargin);
  toast->layer().cornerRadius = style->cornerRadius;
  toast->setBackgroundColor(style->backgroundColor);

  auto label = ui::make<ui::Label>();
  label->setFont(style->messageFont);
  label->setTextColor(style->messageColor);
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setNumberOfLines(0);  // a label ends a cut line with an ellipsis and has no background
  label->setText(*message);

  const ui::Size max{parent.bounds().width() * style->maxWidthPercentage(), parent.bounds().height()};
  const ui::Size fit = label->sizeThatFits(max);
  const double w = std::min(fit.width, max.width), h = std::min(fit.height, max.height);
  toast->setFrame(ui::Rect(0, 0, w + 30, h + 20));
  label->setFrame(ui::Rect(15, 10, w, h));
  toast->addSubview(label);
  return toast;
}

void kq_showToast(ui::View& parent, const std::shared_ptr<KQToastView>& toast, double duration) {
  if (!toast) return;
  const ui::Rect b = parent.bounds();
  toast->setCenter(ui::Point{b.midX(), b.midY()});
  toast->setAlpha(0);
  forgetGoneParents();
  // A newer toast takes over the parent's entry, so showedToast() finds only the latest one.
  shownToasts()[&parent] = Shown{parent.weak_from_this(), toast};
  parent.addSubview(toast);
  std::weak_ptr<KQToastView> weak = toast;
  ui::animate(
      0.2, 0, ui::kAnimationCurveEaseOut | ui::kAnimationAllowUserInteraction,
      [toast] { toast->setAlpha(1); },
      [weak, duration](bool) {
        auto t = weak.lock();
        if (!t) return;
        // The timer starts only after the fade-in: a duration of 2 gives about 2.4 seconds with
        // both fades. The toast owns the timer, so the timer's block holds it weakly to avoid a
        // cycle.
        t->timer = ui::RunLoopTimer::scheduled(duration, false, [weak](ui::RunLoopTimer& timer) {
          if (auto shown = weak.lock()) kq_toastTimerDidFinish(timer, shown);
        });
      });
}

void kq_toastTimerDidFinish(ui::RunLoopTimer&, const std::shared_ptr<KQToastView>& toast) {
  kq_hideToast(toast);
}

void kq_hideToast(const std::shared_ptr<KQToastView>& toast) {
  if (!toast) return;
  // Stops a pending timer when the toast is hidden early, or it would start a second fade-out.
  if (toast->timer) toast->timer->invalidate();
  // Beginning from the current state lets a toast hidden in mid fade-in fade from the alpha it has
  // reached, without a jump.
  ui::animate(
      0.2, 0, ui::kAnimationCurveEaseIn | ui::kAnimationBeginFromCurrentState,
      [toast] { toast->setAlpha(0); },
      [toast](bool) {
        // The toast may have left its parent by now, for instance through another hide.
        if (toast->superview()) toast->removeFromSuperview();
      });
}

void korv_showToast(ui::View& parent, const std::optional<std::string>& message) {
  korv_showToast(parent, message, KQToastManager::sharedDuration(), nullptr);
}

void korv_showToast(ui::View& parent, const std::optional<std::string>& message, double duration,
                    const KQToastStylePtr& style) {
  // The notification follows the show step, so the toast is already in the parent when assistive
  // technology is told of the change.
  kq_showToast(parent, toastViewForMessage(parent, message, style), duration);
  ui::accessibilityPostNotification(ui::AccessibilityNotification::ScreenChanged,
                                    message ? platform::Value(*message) : platform::Value());
}

// A parent without a remembered toast gives null, and the call then does nothing.
void korv_hideToast(ui::View& parent) { kq_hideToast(showedToast(parent)); }

}  // namespace korvanet
