#include "korvanet_client/ui/KQWebViewController.h"

#include "korvanet_client/ui/KQAppearanceUtility.h"
#include "korvanet_client/ui/KQInternalLoadingView.h"
#include "platform/device/device.h"
#include "platform/foundation/url.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace korvanet {

namespace ui = platform::ui;
using platform::Value;

// --- web view wrapper ------------------------------------------------------------------------------

KQAppearanceWebView::KQAppearanceWebView(const ui::Rect& frame) : KQAppearanceCanvasView(frame) {}

KQAppearanceWebView::~KQAppearanceWebView() {
  // Its title observer goes with the wrapper (the web view may outlive it); the base class detaches the view.
  if (webView_) webView_->removeTitleObserver(titleToken_);
}

void KQAppearanceWebView::setUp() {
  // A second run would add another web view and overwrite the token of the first title observer.
  if (webView_) return;
  setBackgroundColor(KQAppearanceHexColor(0xF7F7F7));
  webView_ = std::make_shared<ui::WebView>(bounds());
  webView_->setOpaque(false);
  webView_->setBackgroundColor(ui::Color::whiteColor());
  // The callbacks are stored in objects this view owns, so a strong capture would form a cycle and
  // keep the view alive. In the constructor the weak pointer would be empty, as no shared_ptr owns
  // the view yet.
  std::weak_ptr<View> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<KQAppearanceWebView>(weak.lock()); };
  navigationDelegate_ = std::make_shared<ui::NavigationDelegate>();
  navigationDelegate_->didStartProvisionalNavigation = [self](ui::WebView&) {
    if (auto v = self()) korv_respondEvent(*v, kKQWebStartLoadingEvent, "");
  };
  auto finished = [self](ui::WebView&) {
    if (auto v = self()) korv_respondEvent(*v, kKQWebFinishLoadingEvent, "");
  };
  navigationDelegate_->didCommitNavigation = [self](ui::WebView& web) {
    auto v = self();
    if (!v) return;
    // A document without a title still names the page (the title went from none to empty).
    if (web.title().empty()) v->titleChanged("");
    // The finish event is sent at commit and again when the navigation ends, so the loading view
    // can go as soon as the document starts to arrive.
    korv_respondEvent(*v, kKQWebFinishLoadingEvent, "");
  };
  navigationDelegate_->didFinishNavigation = finished;
  // A load that fails before its commit also sends the finish event, with the error's fields as
  // data; without it the loading view would stay up.
  navigationDelegate_->didFailProvisionalNavigation = [self](ui::WebView&, const platform::Error& error) {
    Value data = {{"domain", error.domain}, {"code", error.code}, {"description", error.description}};
    if (auto v = self()) korv_respondEvent(*v, kKQWebFinishLoadingEvent, data);
  };
  webView_->setNavigationDelegate(navigationDelegate_);
  titleToken_ = webView_->observeTitle([self](const std::string& title) {
    if (auto v = self()) v->titleChanged(title);
  });
  addSubview(webView_);
}

void KQAppearanceWebView::setFrame(const ui::Rect& frame) {
  KQAppearanceCanvasView::setFrame(frame);
  if (webView_) webView_->setFrame(bounds());
}

void KQAppearanceWebView::titleChanged(const std::string& title) {
  // Without a living delegate the title is dropped. The attributes come from the view's
  // KQAppearanceWeb, or from a default-built one when the appearance is null or of another type.
  auto d = webDelegate_.lock();
  if (!d || !d->webViewDidCommitTitle) return;
  auto web = std::dynamic_pointer_cast<KQAppearanceWeb>(appearance());
  const ui::TextAttributes attributes =
      web ? web->navTitleAttributes() : KQAppearanceWeb().navTitleAttributes();
  d->webViewDidCommitTitle(ui::AttributedString(title.empty() ? "服务条款" : title, attributes));
}

bool KQAppearanceWebView::isLoadableURL(const std::string& url) {
  auto parsed = platform::URL::parse(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty();
}

void KQAppearanceWebView::loadPrivacyURL(const std::string& url) {
  if (!webView_ || !isLoadableURL(url)) return;
  webView_->loadURL(url);
}

bool KQAppearanceWebView::goBack() {
  // False also covers the time before setUp(); closePageAction() takes it as the sign to close the
  // page.
  if (!webView_ || !webView_->canGoBack()) return false;
  webView_->goBack();
  return true;
}

// --- controller ------------------------------------------------------------------------------------

std::shared_ptr<KQNavigationController> KQWebViewController::navigationWithCarrierConfiguration(
    const KQLoginCarrierConfigurationPtr& configuration) {
  auto nav = navigationFor<KQWebViewController>(configuration);
  if (!nav) return nullptr;
  nav->setTransitioningDelegate({});
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::OverFullScreen);
  const auto& web = configuration->appearanceWeb();
  const ui::Color colour = web ? web->webNavColor() : KQAppearanceWeb().webNavColor();
  ui::NavigationBar& bar = nav->navigationBar();
  // From version 15 on the colour goes through appearance objects, one for each scroll state, so
  // the bar keeps it at the top edge of the content too.
  if (platform::device::systemVersionAtLeast("15")) {
    ui::NavigationBarAppearance appearance;
    appearance.backgroundColor = colour;
    bar.standardAppearance = appearance;
    bar.scrollEdgeAppearance = appearance;
  } else {
    bar.barTintColor = colour;
  }
  return nav;
}

std::shared_ptr<KQAppearanceCanvasView> KQWebViewController::makeContentView() {
  return std::make_shared<KQAppearanceWebView>();
}

std::shared_ptr<KQAppearanceWebView> KQWebViewController::webContentView() {
  // The static cast relies on makeContentView() above; an override that builds another type of
  // view would break it.
  return std::static_pointer_cast<KQAppearanceWebView>(contentView());
}

void KQWebViewController::viewDidLoad() {
  KQCanvasViewController::viewDidLoad();
  const auto& web = loginConfiguration() ? loginConfiguration()->appearanceWeb() : nullptr;
  // Sized to its image.
  auto back = ui::make<ui::ImageView>(web ? web->topLeftImage() : KQAppearanceWeb().topLeftImage());
  back->setUserInteractionEnabled(true);
  back->setAccessibilityLabel("返回上一级");
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  back->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::TapGestureRecognizer&) {
    if (auto self = std::static_pointer_cast<KQWebViewController>(weak.lock())) self->closePageAction();
  }));
  navigationItem().leftBarButtonItem = ui::BarButtonItem{back, {}, nullptr, {}};

  if (ui::NavigationController* nav = navigationController()) {
    ui::NavigationBar& bar = nav->navigationBar();
    // No separator line under the bar.
    if (ui::NavigationBar::respondsToSetBackgroundImage()) {
      for (const auto& sub : bar.subviews())
        for (const auto& inner : sub->subviews())
          if (dynamic_cast<ui::ImageView*>(inner.get())) inner->setHidden(true);
    }
    bar.shadowImage = ui::Image::empty();
  }

  webDelegate_ = std::make_shared<KQAppearanceWebViewDelegate>();
  webDelegate_->webViewDidCommitTitle = [weak](const ui::AttributedString& title) {
    auto self = std::static_pointer_cast<KQWebViewController>(weak.lock());
    if (!self) return;
    auto label = ui::make<ui::Label>();
    label->setAttributedText(title);
    label->sizeToFit();
    self->navigationItem().titleView = label;
    if (ui::NavigationController* nav = self->navigationController()) nav->layoutContent();
  };
}

void KQWebViewController::layoutContentView() {
  auto page = webContentView();
  page->setFrame(view().bounds());
  // Later passes only resize: an existing web view means the document was already requested, and a
  // new load would lose the reader's place.
  if (page->webView()) return;
  // setUp() creates the web view that loadPrivacyURL() needs, and the appearance and delegate go
  // in before the load so that the first title finds them.
  page->setUp();
  page->setAppearance(loginConfiguration() ? loginConfiguration()->appearanceWeb() : nullptr);
  page->setWebDelegate(webDelegate_);
  page->loadPrivacyURL(privacyURL);
}

void KQWebViewController::closePageAction() {
  // After following a link from A to B, the first tap shows A again and the second closes the
  // page.
  if (webContentView()->goBack()) return;
  if (ui::NavigationController* nav = navigationController())
    nav->dismissViewController(true);
  else
    dismissViewController(true);
}

// The data is ignored, so a failed load merely removes the loading view. Other events also answer
// true, without any effect.
bool KQWebViewController::respond(const std::string& event, const Value&) {
  if (event == kKQWebStartLoadingEvent)
    KQInternalLoadingView::startLoadingInSuperView(view());
  else if (event == kKQWebFinishLoadingEvent)
    KQInternalLoadingView::stopLoadingInSuperView(view());
  return true;
}

}  // namespace korvanet
