// The terms page: its bar by system version, the title (or "服务条款"), the loading overlay around a
// load, the back button walking the history before it closes the page, and the addresses it refuses.
#include <gtest/gtest.h>

#include "korvanet_client/ui/KQInternalLoadingView.h"
#include "korvanet_client/ui/KQWebViewController.h"
#include "page_support.h"
#include "platform/device/profile.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace {

using namespace korvanet_test;
using korvanet::KQFCustomModel;
using korvanet::KQWebViewController;

class TermsPage : public KorvanetPageTest {
 protected:
  // Loads wait until the test answers them.
  void holdLoads() {
    ui::setDefaultPageLoader(
        [this](const ui::URLRequest& request, std::function<void(ui::PageResponse)> done) {
          held.push_back([request, done] { termsLoader()(request, done); });
        });
  }
  void answerLoads() {
    auto list = std::move(held);
    for (auto& answer : list) answer();
    ui::testing::advance(1);
  }
  std::vector<std::function<void()>> held;
  // Loads are answered at once, each address asked for added to `requested`.
  void recordLoads(std::vector<std::string>& requested) {
    ui::setDefaultPageLoader(
        [&requested](const ui::URLRequest& request, std::function<void(ui::PageResponse)> done) {
          requested.push_back(request.url);
          termsLoader()(request, done);
        });
  }
  void TearDown() override {
    platform::device::reset();
    KorvanetPageTest::TearDown();
  }
  // The login page, then its terms page for `url`, presented as the facade does on a link tap.
  std::shared_ptr<KQWebViewController> openTerms(const std::string& url, const KQFCustomModel& model = {}) {
    KQFCustomModel m = model;
    m.modalPresentationStyle = ui::ModalPresentationStyle::Custom;
    show(m);
    terms = KQWebViewController::navigationWithCarrierConfiguration(config);
    auto web = std::static_pointer_cast<KQWebViewController>(terms->topViewController());
    web->privacyURL = url;
    page->presentViewController(terms, true);
    return web;
  }
  std::string titleShown(KQWebViewController& web) {
    auto* label = dynamic_cast<ui::Label*>(web.navigationItem().titleView.get());
    return label ? label->attributedText().string() : "(no title view)";
  }
  std::shared_ptr<korvanet::KQNavigationController> terms;
};

TEST_F(TermsPage, BarTitleAndLoading) {
  KQFCustomModel m;
  m.webNavColor = ui::Color::hex(0x123456);
  holdLoads();
  auto web = openTerms("https://terms.kvg.test/qnta-access/contactKv.html", m);
  EXPECT_EQ(terms->transitioningDelegate(), nullptr);
  EXPECT_EQ(terms->modalPresentationStyle(), ui::ModalPresentationStyle::OverFullScreen);
  ui::NavigationBar& bar = terms->navigationBar();
  ASSERT_TRUE(bar.standardAppearance);
  EXPECT_EQ(bar.standardAppearance->backgroundColor, ui::Color::hex(0x123456));
  EXPECT_EQ(bar.scrollEdgeAppearance->backgroundColor, ui::Color::hex(0x123456));
  EXPECT_FALSE(bar.translucent);
  ASSERT_NE(bar.shadowImage, nullptr);
  EXPECT_TRUE(bar.shadowImage->isEmpty());
  ASSERT_TRUE(web->navigationItem().leftBarButtonItem);
  ui::View& back = *web->navigationItem().leftBarButtonItem->customView;
  EXPECT_EQ(back.accessibilityLabel(), "返回上一级");
  EXPECT_EQ(back.frame().size, korvanet::KQAppearanceWeb().topLeftImage()->size());
  EXPECT_TRUE(back.isUserInteractionEnabled());

  // The overlay shows from the start event until the document commits: it is gone when the title comes.
  ui::testing::advance(1);
  auto overlay = korvanet::KQInternalLoadingView::loadingViewForView(web->view());
  ASSERT_NE(overlay, nullptr);
  std::vector<bool> spinningAtTitle;
  web->webContentView()->webView()->observeTitle(
      [&](const std::string&) { spinningAtTitle.push_back(overlay->loadingActivity().isAnimating()); });
  answerLoads();
  EXPECT_EQ(spinningAtTitle, std::vector<bool>{false});
  EXPECT_EQ(korvanet::KQInternalLoadingView::loadingViewForView(web->view()), nullptr);
  EXPECT_EQ(titleShown(*web), "Korvanet认证服务条款");
  auto* label = dynamic_cast<ui::Label*>(web->navigationItem().titleView.get());
  EXPECT_EQ(label->attributedText().attributesAt(0).foregroundColor, ui::Color::whiteColor());

  // The web view fills the page, white and not opaque, over the grey content view.
  auto content = web->webContentView();
  EXPECT_EQ(web->view().backgroundColor(), ui::Color::whiteColor());
  EXPECT_EQ(content->frame(), web->view().bounds());
  EXPECT_GT(content->frame().height(), 0);
  EXPECT_EQ(content->backgroundColor(), korvanet::KQAppearanceHexColor(0xF7F7F7));
  EXPECT_EQ(content->webView()->frame(), content->bounds());
  EXPECT_FALSE(content->webView()->isOpaque());
  EXPECT_EQ(content->webView()->backgroundColor(), ui::Color::whiteColor());
  // The page ends its loading events (nothing goes on up to the login page).
  EXPECT_TRUE(korvanet::korv_respondEvent(*content, korvanet::kKQWebStartLoadingEvent, ""));
  EXPECT_TRUE(korvanet::korv_respondEvent(*content, korvanet::kKQWebFinishLoadingEvent, ""));
}

TEST_F(TermsPage, TheHostsTitleAttributes) {
  KQFCustomModel m;
  ui::TextAttributes title;
  title.foregroundColor = ui::Color::redColor();
  title.font = ui::Font::boldSystem(18);
  m.webNavTitleAttrs = title;
  auto web = openTerms("https://terms.kvg.test/qnta-access/contactKv.html", m);
  ui::testing::advance(1);
  auto* label = dynamic_cast<ui::Label*>(web->navigationItem().titleView.get());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->attributedText().string(), "Korvanet认证服务条款");
  EXPECT_EQ(label->attributedText().attributesAt(0).foregroundColor, ui::Color::redColor());
  EXPECT_EQ(label->attributedText().attributesAt(0).font, ui::Font::boldSystem(18));
}

TEST_F(TermsPage, OlderSystemsTintTheBar) {
  // The version is changed before the page is built, since the bar is set up for the system it
  // finds then. With no colour in the model, the tint is the default 0x007BCE.
  platform::device::update([](platform::device::Profile& p) { p.systemVersion = "14.8"; });
  openTerms("https://terms.kvg.test/qnta-access/contactKv.html");
  EXPECT_FALSE(terms->navigationBar().standardAppearance);
  EXPECT_EQ(terms->navigationBar().barTintColor, korvanet::KQAppearanceHexColor(0x007BCE));
}

TEST_F(TermsPage, UntitledPageAndFailedLoad) {
  auto web = openTerms("https://terms.kvg.test/untitled");
  ui::testing::advance(1);
  EXPECT_EQ(titleShown(*web), "服务条款");

  // A host that cannot be reached only ends the overlay; the page stays.
  holdLoads();
  // Holding starts only after the first page has loaded, so this second load is the only one
  // waiting.
  web->webContentView()->loadPrivacyURL("https://nowhere.kvg.test/x");
  ui::testing::advance(0.1);
  EXPECT_NE(korvanet::KQInternalLoadingView::loadingViewForView(web->view()), nullptr);
  answerLoads();
  EXPECT_EQ(korvanet::KQInternalLoadingView::loadingViewForView(web->view()), nullptr);
  // The presentation may be recorded on the login page or on its navigation controller, and either
  // is accepted.
  EXPECT_EQ(
      page->presentedViewController() ? page->presentedViewController() : nav->presentedViewController(),
      terms);
}

TEST_F(TermsPage, OnlyWebAddressesAreLoaded) {
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "about:blank", "tel:10086", "https://",
                          "ftp://terms.kvg.test/qnta-access/contactKv.html", "not a url", ""}) {
    SCOPED_TRACE(url);
    std::vector<std::string> requested;
    recordLoads(requested);
    auto web = openTerms(url);
    ui::testing::advance(1);
    EXPECT_TRUE(requested.empty()) << (requested.empty() ? "" : requested.front());
    EXPECT_EQ(web->webContentView()->webView()->url(), "");
    EXPECT_TRUE(web->webContentView()->webView()->backForwardList().empty());
    EXPECT_EQ(korvanet::KQInternalLoadingView::loadingViewForView(web->view()), nullptr);
    close();
  }
  for (const char* url : {"http://terms.kvg.test/qnta-access/contactKv.html",
                          "https://terms.kvg.test/qnta-access/contactKv.html"}) {
    SCOPED_TRACE(url);
    std::vector<std::string> requested;
    recordLoads(requested);
    auto web = openTerms(url);
    ui::testing::advance(1);
    EXPECT_EQ(requested, std::vector<std::string>{url});
    EXPECT_EQ(titleShown(*web), "Korvanet认证服务条款");
    close();
  }
}

TEST_F(TermsPage, BackWalksTheHistoryThenCloses) {
  auto web = openTerms("https://terms.kvg.test/qnta-access/contactKv.html");
  ui::testing::advance(1);
  auto webView = web->webContentView()->webView();
  // Following a link adds a second history entry, which gives the back button somewhere to go.
  webView->followLink("https://terms.kvg.test/second");
  ui::testing::advance(1);
  EXPECT_EQ(titleShown(*web), "第二页");

  ui::View& back = *web->navigationItem().leftBarButtonItem->customView;
  // The point (5, 5) inside the button is converted to window coordinates, so the tap goes through
  // hit testing like a real touch.
  ui::testing::tapAt(*window, back.convertPointTo(ui::Point{5, 5}, nullptr));
  ui::testing::advance(1);
  EXPECT_EQ(webView->url(), "https://terms.kvg.test/qnta-access/contactKv.html");
  EXPECT_EQ(nav->presentedViewController(), terms);

  // The history is at its first entry again, so this call has nothing to walk back to and closes
  // the page.
  web->closePageAction();
  ui::testing::advance(1);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(host->presentedViewController(), nav);  // the login page stays
}

// Without its navigation controller the page closes itself, with the same slide.
TEST_F(TermsPage, APageWithoutItsNavigationClosesItself) {
  show(KQFCustomModel{});
  auto bare = std::make_shared<KQWebViewController>(config);
  bare->privacyURL = "https://terms.kvg.test/qnta-access/contactKv.html";
  bare->setModalPresentationStyle(ui::ModalPresentationStyle::OverFullScreen);
  page->presentViewController(bare, true);
  ui::testing::advance(1);
  ASSERT_EQ(nav->presentedViewController(), bare);
  bare->closePageAction();
  EXPECT_TRUE(bare->isBeingDismissed());
  ui::testing::advance(0.1);
  EXPECT_EQ(nav->presentedViewController(), bare);
  ui::testing::advance(1);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(host->presentedViewController(), nav);
}

// The web view's wrapper on its own: a title with nobody to show it, and a wrapper never set up.
TEST_F(TermsPage, TheWrapperWithoutItsPage) {
  auto wrapper = std::make_shared<korvanet::KQAppearanceWebView>(ui::Rect(0, 0, 375, 600));
  wrapper->setUp();
  EXPECT_EQ(wrapper->webView()->frame(), ui::Rect(0, 0, 375, 600));
  wrapper->setFrame(ui::Rect(10, 20, 320, 500));
  EXPECT_EQ(wrapper->webView()->frame(), ui::Rect(0, 0, 320, 500));  // the web view follows the wrapper
  wrapper->loadPrivacyURL("https://terms.kvg.test/qnta-access/contactKv.html");
  ui::testing::advance(1);
  EXPECT_EQ(wrapper->webView()->title(), "Korvanet认证服务条款");
  wrapper->loadPrivacyURL("https://terms.kvg.test/untitled");
  ui::testing::advance(1);
  EXPECT_EQ(wrapper->webView()->title(), "");
  wrapper.reset();

  auto unshown = KQWebViewController::navigationWithCarrierConfiguration(configure(KQFCustomModel{}));
  auto web = std::static_pointer_cast<KQWebViewController>(unshown->topViewController());
  EXPECT_EQ(web->webContentView()->webView(), nullptr);
  web.reset();
  unshown.reset();  // goes without a web view to let go of
}

}  // namespace
