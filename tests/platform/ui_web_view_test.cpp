// The web view: navigation events, title, history, script messages with their origin, evaluated scripts.
#include <gtest/gtest.h>

#include <map>

#include "platform/ui/testing.h"
#include "platform/ui/web_view.h"

namespace ui = platform::ui;

namespace {

// Serves pages from a map through a stub loader and records requests and navigation events in two
// lists. Tests start a load, settle the loop and then compare the lists.
class UiWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::resetEnvironment();
    web = ui::make<ui::WebView>(ui::Rect(0, 64, 375, 667));
    // Logs the URL before looking it up, so requests also counts addresses that fail. The answer
    // is given inside the call, with no wait of its own.
    web->setPageLoader([this](const ui::URLRequest& r, std::function<void(ui::PageResponse)> done) {
      requests.push_back(r.url);
      auto it = pages.find(r.url);
      ui::PageResponse p;
      if (it == pages.end()) p.error = platform::Error(platform::kURLErrorDomain, -1003, "A server with the specified hostname could not be found.");
      else p.body = it->second;
      done(p);
    });
    delegate = std::make_shared<ui::NavigationDelegate>();
    delegate->didStartProvisionalNavigation = [this](ui::WebView&) { events.push_back("start"); };
    delegate->didCommitNavigation = [this](ui::WebView&) { events.push_back("commit"); };
    // The title is read inside the callback, so the recorded event also proves that the title was
    // set before the navigation finished.
    delegate->didFinishNavigation = [this](ui::WebView& w) { events.push_back("finish:" + w.title()); };
    delegate->didFailProvisionalNavigation = [this](ui::WebView&, const platform::Error& e) {
      events.push_back("fail:" + std::to_string(e.code));
    };
    web->setNavigationDelegate(delegate);
  }
  std::map<std::string, std::string> pages{
      {"https://terms.example/a", "<html><head><title>Pelunet &amp; 条款</title></head><body>A</body></html>"},
      {"https://terms.example/b", "<title>B</title>"},
      {"https://terms.example/c", "<p>no title</p>"},
  };
  // Declared before web and delegate, so they are destroyed after them. The callbacks held there
  // write to these lists through this.
  std::vector<std::string> requests, events;
  std::shared_ptr<ui::WebView> web;
  std::shared_ptr<ui::NavigationDelegate> delegate;
};

}  // namespace

TEST_F(UiWebView, LoadsReportTitleAndKeepHistory) {
  std::vector<std::string> titles;
  web->observeTitle([&](const std::string& t) { titles.push_back(t); });
  web->loadURL("https://terms.example/a");
  // Even though the loader answers at once, the load is not finished when loadURL returns. That is
  // why a settle follows each navigation.
  EXPECT_TRUE(web->isLoading());
  ui::testing::settle();
  EXPECT_EQ(events, (std::vector<std::string>{"start", "commit", "finish:Pelunet & 条款"}));
  web->followLink("https://terms.example/b");
  ui::testing::settle();
  web->followLink("https://terms.example/c");
  ui::testing::settle();
  // The entity in the first title arrives decoded, and a page without a title reports an empty
  // string instead of keeping "B".
  EXPECT_EQ(titles, (std::vector<std::string>{"Pelunet & 条款", "B", ""}));
  EXPECT_EQ(web->url(), "https://terms.example/c");

  // Back twice, then there is no way back.
  ASSERT_TRUE(web->canGoBack());
  web->goBack();
  ui::testing::settle();
  EXPECT_EQ(web->url(), "https://terms.example/b");
  web->goBack();
  ui::testing::settle();
  EXPECT_EQ(web->url(), "https://terms.example/a");
  EXPECT_FALSE(web->canGoBack());
  EXPECT_TRUE(web->canGoForward());
  // Going back moves the position but removes nothing: all three entries remain and forward is
  // possible.
  EXPECT_EQ(web->backForwardList().size(), 3u);

  events.clear();
  web->loadURL("https://nowhere.example/");
  ui::testing::settle();
  // A failed load goes from start straight to failure, with no commit in between.
  EXPECT_EQ(events, (std::vector<std::string>{"start", "fail:-1003"}));
  web->loadURL("javascript:alert(1)");
  ui::testing::settle();
  EXPECT_EQ(events.back(), "fail:-1002");
  // Pages a, b and c make three, the two steps back load b and a again, and the unknown host is
  // the sixth.
  EXPECT_EQ(requests.size(), 6u);  // the refused address never reached the loader
}

TEST_F(UiWebView, ScriptMessagesCarryTheOriginAndScriptsAreRecorded) {
  std::vector<ui::ScriptMessage> got;
  auto& ucc = *web->configuration().userContentController;
  EXPECT_TRUE(ucc.addScriptMessageHandler("bridge", [&](const ui::ScriptMessage& m) { got.push_back(m); }));
  EXPECT_FALSE(ucc.addScriptMessageHandler("bridge", [](const ui::ScriptMessage&) {}));
  EXPECT_TRUE(web->postScriptMessage("bridge", {{"action", "getToken"}}, ui::originOf("https://gw.example:8443/x")));
  EXPECT_FALSE(web->postScriptMessage("other", nullptr, {}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frameInfo.securityOrigin, (ui::SecurityOrigin{"https", "gw.example", 8443}));
  EXPECT_EQ(got[0].body["action"], "getToken");
  EXPECT_EQ(ui::originOf("http://[::1]:80/"), (ui::SecurityOrigin{"http", "::1", 80}));

  // A body nested far deeper than any copy could recurse reaches the handler as it was posted, uncopied.
  platform::Value deep = 1;
  for (int i = 0; i < 200000; ++i) {
    platform::Value outer = platform::Value::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  bool deepArrived = false;
  EXPECT_TRUE(ucc.addScriptMessageHandler("deep", [&](const ui::ScriptMessage& m) {
    deepArrived = platform::nestsDeeperThan(m.body, 199999) && !platform::nestsDeeperThan(m.body, 200000);
  }));
  EXPECT_TRUE(web->postScriptMessage("deep", std::move(deep), ui::originOf("https://gw.example/")));
  EXPECT_TRUE(deepArrived);

  web->setScriptEvaluator([](const std::string& s, std::optional<platform::Error>&) { return platform::Value(s.size()); });
  int answers = 0;
  web->evaluateJavaScript("window.cb('ok')", [&](const platform::Value& v, const std::optional<platform::Error>& e) {
    ++answers;
    EXPECT_EQ(v, 15);
    EXPECT_FALSE(e);
  });
  web->evaluateJavaScript("noCompletion()");
  ui::testing::settle();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(web->evaluatedScripts(), (std::vector<std::string>{"window.cb('ok')", "noCompletion()"}));
}

TEST_F(UiWebView, TheRendererShowsTheHeadingOnceAndTheTextBelowIt) {
  struct Case {
    const char* html;
    const char* shown;
  };
  const Case cases[] = {
      {"<html><head><title>Korvanet认证服务条款</title></head><body><h1>Korvanet认证服务条款</h1>"
       "<p>使用本机号码登录前，请阅读本条款。</p></body></html>",
       "Korvanet认证服务条款\n使用本机号码登录前，请阅读本条款。"},
      {"<title>条款</title><H1 class=\"t\"> 条款 </H1><p>正文</p><h1>条款</h1>", "条款\n正文 条款"},
      {"<title>条款</title><h1>第一章</h1><p>正文</p>", "条款\n第一章 正文"},
      {"<title>条款</title><h10>条款</h10>", "条款\n条款"},
      {"<title>条款</title><h1>条款", "条款\n条款"},
  };
  for (const Case& c : cases) {
    pages["https://terms.example/h"] = c.html;
    web->loadURL("https://terms.example/h");
    ui::testing::settle();
    EXPECT_EQ(web->shownText().string(), c.shown) << c.html;
  }
}
