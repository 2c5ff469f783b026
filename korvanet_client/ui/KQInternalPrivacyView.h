// The privacy line of Korvanet's login page: a text view showing the sentence with its links, inside a
// view that turns a link tap into a link event and any other tap into a checkbox toggle; and the checkbox
// button itself. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view.h"

namespace korvanet {

class KQInternalPrivacyView;

// Both methods are required (the login page's auth view implements them).
struct KQInternalPrivacyViewTouchDelegate {
  std::function<void(KQInternalPrivacyView&, const std::string& url)> privacyViewDidTouchPrivacyURL;
  std::function<void()> privacyViewShouldChangePrivacyState;
};

class KQInternalPrivacyView : public platform::ui::View {
 public:
  explicit KQInternalPrivacyView(const platform::ui::Rect& frame = {});
  // Sets up the text view and the tap recogniser (needs the view to be shared).
  static std::shared_ptr<KQInternalPrivacyView> make(const platform::ui::Rect& frame = {});

  // Held weakly.
  void setPrivacyDelegate(std::weak_ptr<KQInternalPrivacyViewTouchDelegate> d) {
    privacyDelegate_ = std::move(d);
  }
  platform::ui::TextView& privacyTextView() { return *textView_; }
  const std::shared_ptr<platform::ui::TextView>& privacyTextViewPtr() const { return textView_; }

  // Shows `text` with `linkAttributes` on its links and sizes the text view and itself to `maxWidth` ×
  // the height the text needs at that width, keeping their origins.
  void setAttributedPrivacyText(const platform::ui::AttributedString& text, double maxWidth,
                                const platform::ui::TextAttributes& linkAttributes);
  // A tap outside a link.
  void tapPrivacyView();

  std::string typeName() const override { return "KQInternalPrivacyView"; }

 private:
  void setUp();
  std::shared_ptr<platform::ui::TextView> textView_;
  std::shared_ptr<platform::ui::TextViewDelegate> textDelegate_;
  std::weak_ptr<KQInternalPrivacyViewTouchDelegate> privacyDelegate_;
};

// The checkbox: the unchecked image as the normal background, the checked one as the selected background.
class KQInternalPrivacyCheckbox : public platform::ui::Button {
 public:
  KQInternalPrivacyCheckbox() : Button(platform::ui::ButtonType::Custom) {}
  void setCheckedImage(platform::ui::ImagePtr checked, platform::ui::ImagePtr unchecked);
  // Grows the hit area by scale × the current height above and below and scale × the width on each side.
  void setHitScale(double scale);
  double hitScale() const { return hitScale_; }
  const platform::ui::EdgeInsets& hitEdgeInsets() const { return hitTestEdgeInsets; }
  std::string typeName() const override { return "KQInternalPrivacyCheckbox"; }

 private:
  double hitScale_ = 0;
};

}  // namespace korvanet
