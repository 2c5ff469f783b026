// What the aggregator's two login pages share: the model, the two page blocks, the number, the login
// button, the privacy checkbox and the privacy sentence with its links, and the link tap that opens the
// terms page. AllScreenController and PopupController differ in their container and the login tap.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view_controller.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthViewModel.h"

namespace tessel {

class RZAuthPageBase : public platform::ui::ViewController {
 public:
  // The tap dictionary: {"privecyStatus": "check"} with the box ticked, {"privecyStatus": "uncheck"} without.
  using AuthButtonBlock = std::function<void(const platform::Value&)>;
  using CheckBoxClickBlock = std::function<void(bool)>;

  std::shared_ptr<RZAuthViewModel> rzAuthModel;
  AuthButtonBlock authButtonBlock;        // set by the adapter after presenting; called on the main thread
  CheckBoxClickBlock checkBoxClickBlock;  // the box's new state
  long operatorType = 0;                  // 0 third carrier (Razotel), anything else second (Pelunet)
  bool checkButtonStatus = false;         // the box's state
  std::shared_ptr<platform::ui::Button> authBtn;
  std::shared_ptr<platform::ui::Button> checkBtn;
  std::shared_ptr<platform::ui::TextView> termsTextView;

  // Number, login button and privacy area into `container`.
  void createThreeElementsView(platform::ui::View& container);
  // The first occurrence of `shortString` in `longString` (UTF-16 units); (0, 0) when there is none.
  static platform::ui::Range locationLongString(const std::string& longString, const std::string& shortString);

  // Button actions.
  virtual void authButton(platform::ui::Button& sender) = 0;
  void checkBtnAction(platform::ui::Button& sender);
  // A link of the privacy sentence was tapped: opens the terms page; always answers NO.
  bool textViewShouldInteractWithURL(platform::ui::TextView& textView, const std::string& url,
                                     platform::ui::Range range, platform::ui::TextItemInteraction interaction);

  // The carrier's terms name the page links (by operatorType, the model's language and book marks) and
  // the address of that carrier's terms page.
  std::string carrierTermsName() const;
  std::string carrierTermsUrl() const;
  // The tap dictionary of the current box state.
  platform::Value tapDictionary() const;

 protected:
  const RZAuthViewModel& model() const;
  // The model's background image (when its PNG form is a known image type) or colour on `view`.
  void applyBackground(platform::ui::View& view) const;
  void applyStatusBarStyle() const;
  // The checkbox ended the login button's hold.
  virtual void holdEnded() {}

 private:
  std::shared_ptr<platform::ui::TextViewDelegate> textDelegate_;
};

}  // namespace tessel
