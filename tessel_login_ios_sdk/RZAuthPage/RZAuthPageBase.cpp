// The elements both login pages draw from their model, the checkbox and the link tap.
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageBase.h"

#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "tessel_login_ios_sdk/RZAuthPage/WebController.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

namespace ui = platform::ui;
using platform::Value;

namespace {

// Wraps a page method as a button action. The page owns the button and the button owns the action,
// so a strong reference to the page would form a cycle and neither would be freed. The raw button
// pointer is used only once the page is locked, as the page holds its buttons. Calling through the
// method pointer still reaches the derived page's authButton.
template <typename Page>
std::function<void()> weakAction(Page* page, void (Page::*method)(ui::Button&), ui::Button* button) {
  std::weak_ptr<ui::ViewController> weak = page->weak_from_this();
  return [weak, method, button] {
    // Holding the page for the call: a block may close it.
    if (auto self = std::dynamic_pointer_cast<Page>(weak.lock())) (self.get()->*method)(*button);
  };
}

}  // namespace

const RZAuthViewModel& RZAuthPageBase::model() const {
  // Without a model the pages read this shared default one, so callers need no null check. The
  // returned reference must not outlive a change of rzAuthModel.
  static const RZAuthViewModel kEmpty;
  return rzAuthModel ? *rzAuthModel : kEmpty;
}

ui::Range RZAuthPageBase::locationLongString(const std::string& longString, const std::string& shortString) {
  ui::Range r = ui::findFirst(longString, shortString);
  // Callers test the length, not the position, since a match at the very start also has position
  // 0.
  if (!r.found()) return ui::Range{0, 0};
  return r;
}

std::string RZAuthPageBase::carrierTermsName() const {
  const RZAuthViewModel& m = model();
  std::string name;
  if (operatorType == 0) {
    name = m.languageType == 0 ? "Razotel统一认证服务条款" : "Razotel Ravisk Account Service Terms";
  } else {
    name = m.languageType == 0 ? "Pelunet统一认证服务条款" : "Pelunet Certification Service Agreement";
  }
  // The marks belong to the searched name, so the link covers them as well.
  // textViewShouldInteractWithURL removes them again for the title.
  return m.bookTitleMark ? "《" + name + "》" : name;
}

std::string RZAuthPageBase::carrierTermsUrl() const {
  return ToolMethod::carrierTermsPageUrl(operatorType == 0 ? "RZ" : "PJ");
}

Value RZAuthPageBase::tapDictionary() const {
  Value d = Value::object();
  d["privecyStatus"] = checkButtonStatus ? "check" : "uncheck";
  return d;
}

void RZAuthPageBase::applyBackground(ui::View& v) const {
  const RZAuthViewModel& m = model();
  // The image goes straight into the layer, with no view of its own. The layer's colour is
  // cleared, so transparent parts of the image show what lies behind the view.
  if (m.backgroundImage && ToolMethod::contentTypeForImageData(m.backgroundImage->pngData())) {
    v.layer().contents = m.backgroundImage;
    v.layer().backgroundColor = ui::Color::clear();
  } else {
    v.setBackgroundColor(m.background);
  }
}

void RZAuthPageBase::applyStatusBarStyle() const {
  ui::Application::shared().setStatusBarStyle(static_cast<ui::StatusBarStyle>(model().statusBarStyle));
}

void RZAuthPageBase::createThreeElementsView(ui::View& container) {
  const RZAuthViewModel& m = model();

  auto number = ui::make<ui::Label>(m.phoneNumRect);
  number->setTag(kRZTagNumberLabel);
  number->setAttributedText(ui::AttributedString(m.phoneNumStr, m.phoneNumAttribute));
  number->setTextAlignment(static_cast<ui::TextAlignment>(m.phoneNumAlignment));
  container.addSubview(number);

  authBtn = ui::Button::withType(ui::ButtonType::Custom);
  authBtn->setTag(kRZTagAuthButton);
  // Fewer than three images (the host gave fewer than two): the states without one show the normal image.
  const auto& images = m.authButtonImages;
  if (images.size() > 0) authBtn->setBackgroundImage(images[0], ui::kStateNormal);
  if (images.size() > 1) authBtn->setBackgroundImage(images[1], ui::kStateDisabled);
  if (images.size() > 2) authBtn->setBackgroundImage(images[2], ui::kStateHighlighted);
  authBtn->setAttributedTitle(m.authButtonTitle, ui::kStateNormal);
  authBtn->setFrame(m.authButtonRect);
  // The action is bound to the base method, which each page overrides with its own reaction to the
  // tap.
  authBtn->addAction(ui::ControlEvent::TouchUpInside, weakAction<RZAuthPageBase>(this, &RZAuthPageBase::authButton, authBtn.get()));
  container.addSubview(authBtn);

  auto area = ui::make<ui::View>(m.termsRect);
  area->setTag(kRZTagTermsArea);
  area->setBackgroundColor(ui::Color::clear());
  container.addSubview(area);

  const double side = static_cast<double>(m.checkboxWH);
  checkBtn = ui::Button::withType(ui::ButtonType::Custom);
  checkBtn->setTag(kRZTagCheckBox);
  checkBtn->setFrame(ui::Rect(0, 0, side, side));
  checkBtn->setBackgroundColor(ui::Color::clear());
  checkBtn->setImage(m.uncheckedImage, ui::kStateNormal);
  checkBtn->setImage(m.checkedImage, ui::kStateSelected);
  checkBtn->setSelected(m.defaultCheckBoxState);
  checkBtn->addAction(ui::ControlEvent::TouchUpInside,
                      weakAction<RZAuthPageBase>(this, &RZAuthPageBase::checkBtnAction, checkBtn.get()));
  area->addSubview(checkBtn);

  // The text starts where the box ends and takes the rest of the area: 335 - 14 = 321 with the
  // default margins and box on a width of 375, the width its height was measured for.
  termsTextView = ui::make<ui::TextView>(ui::Rect(side, 0, m.termsRect.width() - side, m.termsRect.height()));
  termsTextView->setTag(kRZTagTermsTextView);
  termsTextView->textContainerInset = {};
  termsTextView->setBackgroundColor(ui::Color::clear());
  // In UIKit, links in a text view react to taps only while the text is not editable.
  termsTextView->editable = false;
  termsTextView->scrollEnabled = false;
  // The page keeps the delegate in a member because UIKit text views do not own theirs. The
  // delegate in turn holds the page weakly, which avoids a cycle, and answers NO once the page is
  // gone.
  textDelegate_ = std::make_shared<ui::TextViewDelegate>();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  textDelegate_->shouldInteractWithURL = [weak](ui::TextView& tv, const std::string& url, ui::Range range,
                                                ui::TextItemInteraction interaction) {
    auto self = std::dynamic_pointer_cast<RZAuthPageBase>(weak.lock());
    return self ? self->textViewShouldInteractWithURL(tv, url, range, interaction) : false;
  };
  termsTextView->setDelegate(textDelegate_);

  ui::AttributedString sentence(m.privacyTemplate, m.privacyTermsAttributes);
  // Ranges are looked up in the plain sentence, whose text is the same as that of the attributed
  // one, so they fit both. A name that is not found gets no link and stays ordinary text.
  const ui::Range carrier = locationLongString(m.privacyTemplate, carrierTermsName());
  if (carrier.length > 0) {
    ui::TextAttributes link;
    link.link = ui::Link::text(carrierTermsUrl());
    sentence.addAttributes(link, carrier);
  }
  for (const RZPrivacyTermItem& item : m.additionalPrivacyTerms) {
    const ui::Range r = locationLongString(m.privacyTemplate, item.termTitle);
    if (r.length == 0) continue;
    ui::TextAttributes link;
    link.link = ui::Link::url(item.termLink);
    sentence.addAttributes(link, r);
  }
  // This colour covers the whole sentence, links included. The links still stand out, because in
  // UIKit the text view's link attributes, set below, take precedence on linked ranges.
  if (m.termTextColor) {
    ui::TextAttributes colour;
    colour.foregroundColor = m.termTextColor;
    sentence.addAttributes(colour);
  }
  termsTextView->setAttributedText(sentence);
  ui::TextAttributes linkLook;
  linkLook.foregroundColor = m.termLinkTextColor;
  termsTextView->setLinkTextAttributes(linkLook);
  area->addSubview(termsTextView);
}

// The login button's selection and hold are ended before the box changes. The new state is stored
// before the block runs, so a block that asks for tapDictionary already gets the new answer.
void RZAuthPageBase::checkBtnAction(ui::Button& sender) {
  if (authBtn) authBtn->setSelected(false);
  holdEnded();
  sender.setSelected(!sender.isSelected());
  checkButtonStatus = sender.isSelected();
  if (checkBoxClickBlock) checkBoxClickBlock(checkButtonStatus);
}

// Answering NO keeps the system from opening the address itself, since the page shows it in its
// own WebController.
bool RZAuthPageBase::textViewShouldInteractWithURL(ui::TextView& textView, const std::string& url, ui::Range range,
                                                   ui::TextItemInteraction) {
  auto web = std::make_shared<WebController>();
  web->webUrl = url;
  web->webAuthModel = rzAuthModel;
  // The range counts UTF-16 units, so the title must be cut out by the same units; byte offsets
  // would split the Chinese characters. "《Razotel统一认证服务条款》" becomes "Razotel统一认证服务条款".
  std::string title = ui::substringUTF16(textView.attributedText().string(), range);
  title = ui::replaceAll(ui::replaceAll(title, "《", ""), "》", "");
  web->webNavTitle = title;
  web->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
  presentViewController(web, true);
  return false;
}

}  // namespace tessel
