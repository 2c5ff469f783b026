// Toasts of Korvanet's pages: a rounded box with one message, centred in a view, faded in, hidden by a
// run-loop timer after its duration. There is no queue: a new toast does not wait for the previous one.
// The style and duration live in one shared manager. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/view.h"

namespace korvanet {

class KQToastStyle {
 public:
  // Black at 80 %, white text, 80 % of the parent's width at most, system font 16, corner radius 8.
  static std::shared_ptr<KQToastStyle> initWithDefaultStyle();

  platform::ui::Color backgroundColor;
  platform::ui::Color messageColor;
  platform::ui::Font messageFont;
  double cornerRadius = 0;
  double maxWidthPercentage() const { return maxWidthPercentage_; }
  // Clamped to [0, 1].
  void setMaxWidthPercentage(double p);

 private:
  KQToastStyle() = default;  // only the default style exists
  double maxWidthPercentage_ = 0;
};
using KQToastStylePtr = std::shared_ptr<KQToastStyle>;

class KQToastManager {
 public:
  static KQToastManager& shared();
  KQToastStylePtr style = KQToastStyle::initWithDefaultStyle();
  double duration = 1.5;
  platform::Value position;  // kept; nothing reads it

  static KQToastStylePtr sharedStyle() { return shared().style; }
  static void setStyle(KQToastStylePtr s) { shared().style = std::move(s); }
  static double sharedDuration() { return shared().duration; }
  static void setDuration(double d) { shared().duration = d; }
};

// A toast: the box with its label; it keeps its hide timer.
class KQToastView : public platform::ui::View {
 public:
  using View::View;
  std::shared_ptr<platform::ui::RunLoopTimer> timer;
  std::string typeName() const override { return "KQToastView"; }
};

// The view category of the platform, as functions of the parent view.
// korv_showToast with the manager's duration and style.
void korv_showToast(platform::ui::View& parent, const std::optional<std::string>& message);
// Builds the toast, shows it, then posts the screen-changed accessibility notification with the message
// (also when the message was refused). A null style is the manager's.
void korv_showToast(platform::ui::View& parent, const std::optional<std::string>& message, double duration,
                    const KQToastStylePtr& style);
// Hides the parent's last toast.
void korv_hideToast(platform::ui::View& parent);
// The toast for `message` in `parent`, or null when the message is refused: empty after trimming white
// space and line breaks, or longer than 100 UTF-16 units (a console message says so).
std::shared_ptr<KQToastView> toastViewForMessage(const platform::ui::View& parent,
                                                 const std::optional<std::string>& message,
                                                 const KQToastStylePtr& style);
bool isEmptyMessage(const std::optional<std::string>& message);
void kq_showToast(platform::ui::View& parent, const std::shared_ptr<KQToastView>& toast, double duration);
void kq_hideToast(const std::shared_ptr<KQToastView>& toast);
void kq_toastTimerDidFinish(platform::ui::RunLoopTimer& timer, const std::shared_ptr<KQToastView>& toast);
// The parent's last toast (null when none).
std::shared_ptr<KQToastView> showedToast(const platform::ui::View& parent);

}  // namespace korvanet
