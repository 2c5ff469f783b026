// The terms page of the aggregator's login pages: one terms document in a web view under a navigation
// bar drawn from the login page's model. A login page presents it when a link of its privacy sentence
// is tapped; its back button walks the document's history back, then closes the page. It loads and
// follows only http and https addresses: a term's link or a link inside a terms document that names a
// local file or another scheme is not opened.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthViewModel.h"

namespace tessel {

class WebController : public platform::ui::ViewController {
 public:
  std::string webUrl;                             // the document to load
  std::string webNavTitle;                        // the link text, without book-title marks
  std::shared_ptr<RZAuthViewModel> webAuthModel;  // bar colour, title attributes, back image
  std::string lastNavTitleStr;                    // the title shown

  std::shared_ptr<platform::ui::WebView> wkwebView() const { return webView_; }

  // lastNavTitleStr := webNavTitle, with the carriers' English terms names shown in Chinese.
  void changeNavTitleEnToCh(const std::string& title);
  // Creates the web view below the bar, down to the bottom of the screen, and loads webUrl.
  void createUI();
  // Back button: one step back in the document's history, else closes the terms page.
  void rzDismiss();

  void viewDidLoad() override;
  std::string typeName() const override { return "WebController"; }

 private:
  std::shared_ptr<platform::ui::WebView> webView_;
  std::shared_ptr<platform::ui::NavigationDelegate> navigation_;  // the web view holds it weakly
};

}  // namespace tessel
