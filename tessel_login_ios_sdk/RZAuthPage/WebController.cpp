// The terms page: bar, title, back button and the web view of one terms document.
#include "tessel_login_ios_sdk/RZAuthPage/WebController.h"

#include <algorithm>

#include "platform/foundation/url.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"

namespace tessel {

namespace ui = platform::ui;

namespace {

// Terms documents are web pages: http and https only.
bool isWebAddress(const std::string& address) {
  auto url = platform::URL::parse(address);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

}  // namespace

void WebController::changeNavTitleEnToCh(const std::string& title) {
  if (title == "Pelunet Certification Service Agreement") {
    lastNavTitleStr = "Pelunet统一认证服务条款";
  } else if (title == "Razotel Ravisk Account Service Terms") {
    lastNavTitleStr = "Razotel统一认证服务条款";
  } else {
    // The two matches above are exact, so any other title, such as a host's own term, is shown as
    // given.
    lastNavTitleStr = title;
  }
}

void WebController::viewDidLoad() {
  ui::View& root = view();
  const double s = ui::Application::shared().statusBarHeight();
  const double w = root.frame().width();
  // Without a model the page still opens with a default one: bar colour and back image are then
  // unset, but the back button works.
  const RZAuthViewModel model = webAuthModel ? *webAuthModel : RZAuthViewModel{};

  root.setBackgroundColor(ui::Color::whiteColor());
  // Has to run before the title label is built, which reads lastNavTitleStr.
  changeNavTitleEnToCh(webNavTitle);

  // The bar reaches up behind the status bar. With a status bar of 20 it is 64 high, the title
  // fills 20 to 64 and the back button 25 to 55.
  auto bar = ui::make<ui::View>(ui::Rect(0, 0, w, s + 44));
  bar->setTag(kRZTagWebNavBar);
  bar->setBackgroundColor(model.webNaviBgColor);
  root.addSubview(bar);

  auto title = ui::make<ui::Label>(ui::Rect(0, s, w, 44));
  title->setTag(kRZTagWebTitle);
  title->setBackgroundColor(ui::Color::clear());
  title->setAttributedText(ui::AttributedString(lastNavTitleStr, model.webTitleAttributes));
  title->setTextAlignment(ui::TextAlignment::Center);
  root.addSubview(title);

  auto back = ui::make<ui::Button>(ui::Rect(20, s + 5, 30, 30));
  back->setTag(kRZTagWebBackButton);
  back->setImage(model.webNaviBackImage, ui::kStateNormal);
  // The button lives in this controller's own view, so a strong capture in its action would keep
  // the controller alive in a cycle.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  back->addAction(ui::ControlEvent::TouchUpInside, [weak] {
    if (auto self = std::static_pointer_cast<WebController>(weak.lock())) self->rzDismiss();
  });
  root.addSubview(back);

  createUI();
}

void WebController::createUI() {
  ui::View& root = view();
  const double s = ui::Application::shared().statusBarHeight();
  const ui::Rect bounds = root.frame();
  // The web view ends at the bottom of the screen, so the end of a long document can be scrolled into view.
  const double height = std::max(0.0, bounds.height() - (s + 44));
  // Starts where the bar ends: in a view 800 high with a status bar of 20, it begins at 64 and is
  // 736 high. A view shorter than the bar gives height 0, not a negative one.
  webView_ = std::make_shared<ui::WebView>(ui::Rect(0, s + 44, bounds.width(), height), ui::WebViewConfiguration{});
  webView_->setTag(kRZTagWebView);
  navigation_ = std::make_shared<ui::NavigationDelegate>();
  navigation_->decidePolicyForNavigationAction = [](ui::WebView&, const ui::NavigationAction& action) {
    return isWebAddress(action.request.url) ? ui::NavigationActionPolicy::Allow : ui::NavigationActionPolicy::Cancel;
  };
  // Set before the load, so that webUrl itself passes the address check and not just the links
  // followed from it.
  webView_->setNavigationDelegate(navigation_);
  webView_->load(ui::URLRequest{webUrl});
  root.addSubview(webView_);
}

void WebController::rzDismiss() {
  if (webView_ && webView_->canGoBack()) {
    webView_->goBack();
    return;
  }
  view().resignFirstResponder();
  dismissViewController(true);
}

}  // namespace tessel
