// The terms page of Korvanet's login page: one terms document in a web view under an opaque bar coloured
// from KQAppearanceWeb, with a back button that walks the document's history before it closes the page.
// Only http and https addresses are loaded. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvanet_client/ui/KQCanvasViewController.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/web_view.h"

namespace korvanet {

struct KQAppearanceWebViewDelegate {
  // Required: the page's title (or "服务条款" when it has none) in the title attributes.
  std::function<void(const platform::ui::AttributedString& title)> webViewDidCommitTitle;
};

class KQAppearanceWebView : public KQAppearanceCanvasView {
 public:
  explicit KQAppearanceWebView(const platform::ui::Rect& frame = {});
  ~KQAppearanceWebView() override;

  // Background 0xF7F7F7; the web view fills the view (white, not opaque) and reports its events.
  void setUp();
  void setWebDelegate(std::weak_ptr<KQAppearanceWebViewDelegate> d) { webDelegate_ = std::move(d); }
  const std::shared_ptr<platform::ui::WebView>& webView() const { return webView_; }

  // Loads `url` when it is an http or https address; anything else loads nothing.
  void loadPrivacyURL(const std::string& url);
  // Goes back and answers true when the web view can go back; else false.
  bool goBack();
  static bool isLoadableURL(const std::string& url);

  void setFrame(const platform::ui::Rect& frame) override;
  std::string typeName() const override { return "KQAppearanceWebView"; }

 private:
  void titleChanged(const std::string& title);
  std::shared_ptr<platform::ui::WebView> webView_;
  std::shared_ptr<platform::ui::NavigationDelegate> navigationDelegate_;
  std::weak_ptr<KQAppearanceWebViewDelegate> webDelegate_;
  int titleToken_ = 0;
};

class KQWebViewController : public KQCanvasViewController {
 public:
  using KQCanvasViewController::KQCanvasViewController;

  // The terms page in its navigation controller, presented over full screen without the custom
  // transition, its bar in webNavColor. The caller sets privacyURL on the root, then presents it.
  static std::shared_ptr<KQNavigationController> navigationWithCarrierConfiguration(
      const KQLoginCarrierConfigurationPtr& configuration);

  std::string privacyURL;
  std::shared_ptr<KQAppearanceWebView> webContentView();
  // The back button: one step back in the document's history, else closes the page.
  void closePageAction();

  void viewDidLoad() override;
  void layoutContentView() override;
  bool respond(const std::string& event, const platform::Value& data) override;
  std::string typeName() const override { return "KQWebViewController"; }

 protected:
  std::shared_ptr<KQAppearanceCanvasView> makeContentView() override;

 private:
  std::shared_ptr<KQAppearanceWebViewDelegate> webDelegate_;
};

}  // namespace korvanet
