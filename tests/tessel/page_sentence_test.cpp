// The privacy sentence of the login pages: its assembly, its links, the link tap and the terms page it
// opens (title, bar, web view, back through the document's history).
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "platform/ui/label.h"
#include "platform/ui/web_view.h"
#include "tessel_login_ios_sdk/RZAuthPage/WebController.h"

namespace {

using namespace page_test;
using tessel::ClickLogConfig;
using tessel::PruvacyTermItem;

// Checks the terms sentence from its text to the page a tap on it opens. PrivacySentence runs a
// table of configurations, comparing the sentence built by itself with the one the pop-up shows
// and then matching each link to its address. PrivacyLinks swaps the web view's page loader for
// one that notes the address and answers at once, so its tests can tell which documents a terms
// page asked for without a network. Its tests follow one path: show a login page, activate a link,
// advance the clock, then inspect the controller the page has presented.
const std::vector<PruvacyTermItem> kTwoTerms = {{"《用户协议》", "https://host.example/user"},
                                                {"《隐私政策》", "https://host.example/privacy"}};

struct SentenceCase {
  const char* name;
  // 0 puts the carrier's terms name ahead of the host terms, 1 puts it behind them and 2 leaves it
  // out. With 1 and no host terms the name is missing as well, as the AfterNoItems case shows.
  unsigned position;
  // An empty list is not assigned to the config, so such a case runs with the config's own
  // default.
  std::vector<PruvacyTermItem> items;
  // Puts 《》 around the carrier's name. The host titles in the table carry their own marks and come
  // out unchanged.
  bool bookMark;
  // 0 gives the carrier's name in Chinese and 1 in English; the words around it stay Chinese
  // either way.
  unsigned language;
  bool secondCarrier;
  const char* sentence;
};

class PrivacySentence : public PageTest, public ::testing::WithParamInterface<SentenceCase> {};

TEST_P(PrivacySentence, AssemblyAndLinks) {
  const SentenceCase& c = GetParam();
  auto config = std::make_shared<ClickLogConfig>();
  config->defaultPruvacyPosition = c.position;
  if (!c.items.empty()) config->pruvacyTitleAndUrlArr = c.items;
  config->pruvacyBookMark = c.bookMark;
  config->tesselLanguageType = c.language;
  auto items = c.secondCarrier ? tessel::CarrierPageItems::pelunet(nullptr) : tessel::CarrierPageItems::razotel(nullptr);
  EXPECT_EQ(tessel::privacySentence(*config, items), c.sentence);

  // The page links the carrier's terms name where it stands, and every host term at its title.
  auto page = showPopup(config, items);
  auto* text = byTag<ui::TextView>(*page->popView, tessel::kRZTagTermsTextView);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), c.sentence);
  const std::string carrierName = items.termsName(c.bookMark, c.language);
  // Taken from the expected sentence and not from the position, because position 1 drops the name
  // when there are no host terms. A carrier link is expected only where the name is really in the
  // text.
  const bool named = std::string(c.sentence).find(carrierName) != std::string::npos;
  std::vector<std::pair<std::string, std::string>> expected;  // linked text, address
  for (const auto& item : c.items) expected.push_back({*item.pruvacyTermTitle, *item.pruvacyTermLink});
  if (named) {
    expected.push_back({carrierName, tessel::ToolMethod::carrierTermsPageUrl(c.secondCarrier ? "PJ" : "RZ")});
  }
  auto links = text->attributedText().links();
  ASSERT_EQ(links.size(), expected.size());
  // Looked up by text, not by index: expected lists the host terms first, while the sentence may
  // start with the carrier's name.
  for (const auto& [range, link] : links) {
    // Link ranges count UTF-16 units but the text is a UTF-8 string, so a plain substr would cut
    // in the wrong place. 《用户协议》 is 6 units long but 18 bytes.
    const std::string linked = ui::substringUTF16(text->text(), range);
    auto it = std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.first == linked; });
    ASSERT_NE(it, expected.end()) << linked;
    EXPECT_EQ(link.value, it->second);
  }
}

// The joining 与 stands only before the last term: three terms read A, B与C with nothing between the
// first two, and a single term has no 与. Without any term the opening and closing words meet
// directly. Each name becomes part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivacySentence,
    ::testing::Values(
        SentenceCase{"FrontNoItems", 0, {}, false, 0, false, "登录即同意Razotel统一认证服务条款等条款"},
        SentenceCase{"FrontTwoItems", 0, kTwoTerms, false, 0, false,
                     "登录即同意Razotel统一认证服务条款《用户协议》与《隐私政策》等条款"},
        SentenceCase{"AfterTwoItems", 1, kTwoTerms, false, 0, false,
                     "登录即同意《用户协议》《隐私政策》与Razotel统一认证服务条款等条款"},
        SentenceCase{"AfterNoItems", 1, {}, false, 0, false, "登录即同意等条款"},
        SentenceCase{"NoneTwoItems", 2, kTwoTerms, false, 0, false, "登录即同意《用户协议》与《隐私政策》等条款"},
        SentenceCase{"NoneNoItems", 2, {}, false, 0, false, "登录即同意等条款"},
        SentenceCase{"MarkedEnglish", 0, {}, true, 1, false, "登录即同意《Razotel Ravisk Account Service Terms》等条款"},
        SentenceCase{"MarkedChineseSecond", 1, {kTwoTerms[0]}, true, 0, true,
                     "登录即同意《用户协议》与《Pelunet统一认证服务条款》等条款"},
        SentenceCase{"EnglishSecond", 0, {}, false, 1, true, "登录即同意Pelunet Certification Service Agreement等条款"}),
    [](const auto& info) { return std::string(info.param.name); });

class PrivacyLinks : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Calls done before returning, so no answer is left pending. The address doubles as the
    // document's title.
    ui::setDefaultPageLoader([this](const ui::URLRequest& request, std::function<void(ui::PageResponse)> done) {
      requested.push_back(request.url);
      ui::PageResponse r;
      r.body = "<html><title>" + request.url + "</title><body>terms</body></html>";
      done(r);
    });
  }
  // The base runs first because it advances the clock and drops the window, and pages may still be
  // alive until then. The loader captures this fixture, so it has to be removed before the fixture
  // is destroyed.
  void TearDown() override {
    PageTest::TearDown();
    ui::setDefaultPageLoader(nullptr);
  }
  // Addresses in the order asked for, spelled exactly as the web view passed them on.
  std::vector<std::string> requested;
};

TEST_F(PrivacyLinks, HostTitleFoundTwiceIsLinkedAtItsFirstOccurrence) {
  auto config = std::make_shared<ClickLogConfig>();
  config->pruvacyBeforText = "请阅读用户协议，登录即同意";
  config->pruvacyTitleAndUrlArr = std::vector<PruvacyTermItem>{{"用户协议", "https://host.example/user"}};
  auto page = showFullScreen(config);
  auto* text = byTag<ui::TextView>(page->view(), tessel::kRZTagTermsTextView);
  ASSERT_EQ(text->text(), "请阅读用户协议，登录即同意Razotel统一认证服务条款与用户协议等条款");
  auto links = text->attributedText().links();
  ASSERT_EQ(links.size(), 2u);
  // 请阅读 fills units 0 to 2, so the title in the opening words starts at 3 and is 4 units long.
  EXPECT_EQ(links[0].first, (ui::Range{3, 4}));
  EXPECT_EQ(links[0].second, ui::Link::url("https://host.example/user"));
  EXPECT_EQ(links[1].second, ui::Link::text(tessel::ToolMethod::carrierTermsPageUrl("RZ")));
  // The second occurrence is plain text in the sentence's colour.
  const std::size_t second = ui::findFirst(ui::toUTF16(text->text()), u"用户协议", 5).location;
  // The search began at 5, inside the first match, so it passes over that one and finds the title
  // at 29, where the list of terms names it.
  EXPECT_FALSE(text->attributedText().attributesAt(second).link);
  EXPECT_EQ(*text->attributedText().attributesAt(second).foregroundColor, ui::Color::black());
}

TEST_F(PrivacyLinks, LinkTapOpensTheTermsPageWithTheTitleWithoutMarks) {
  auto config = std::make_shared<ClickLogConfig>();
  config->pruvacyBookMark = true;
  config->navPruvacyBackColor = ui::Color::blueColor();
  auto page = showPopup(config, tessel::CarrierPageItems::pelunet(nullptr));
  auto* text = byTag<ui::TextView>(*page->popView, tessel::kRZTagTermsTextView);
  // Starts as true so that the false checked below can only come from the delegate.
  bool answered = true;
  auto delegate = text->delegate();
  ASSERT_TRUE(delegate && delegate->shouldInteractWithURL);
  // Straight to the delegate: it answers NO so the view never opens the address itself.
  const ui::Range carrier = ui::findFirst(text->text(), std::string("《Pelunet统一认证服务条款》"));
  answered = delegate->shouldInteractWithURL(*text, tessel::ToolMethod::carrierTermsPageUrl("PJ"), carrier,
                                             ui::TextItemInteraction::InvokeDefaultAction);
  EXPECT_FALSE(answered);
  ui::testing::advance(1);
  auto web = std::dynamic_pointer_cast<tessel::WebController>(page->presentedViewController());
  ASSERT_NE(web, nullptr);
  // The tapped range includes the marks 《》; the title handed to the terms page must not.
  EXPECT_EQ(web->webNavTitle, "Pelunet统一认证服务条款");
  EXPECT_EQ(web->lastNavTitleStr, "Pelunet统一认证服务条款");
  EXPECT_EQ(web->webUrl, "https://terms.pjg.test/html/oauth/protocol2.html");
  EXPECT_EQ(web->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
  EXPECT_EQ(web->webAuthModel, page->rzAuthModel);
  EXPECT_EQ(*byTag(web->view(), tessel::kRZTagWebNavBar)->backgroundColor(), ui::Color::blueColor());
  // One load, made by the terms page's web view; the system was not asked to open the address as
  // well.
  EXPECT_EQ(requested, std::vector<std::string>{web->webUrl});
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
}

TEST_F(PrivacyLinks, EnglishTermsOpenWithTheChineseTitle) {
  auto config = std::make_shared<ClickLogConfig>();
  config->tesselLanguageType = 1;
  config->pruvacyTitleAndUrlArr = std::vector<PruvacyTermItem>{{"Terms of Use", "https://host.example/use"}};
  auto page = showFullScreen(config, nullptr);
  auto* text = byTag<ui::TextView>(page->view(), tessel::kRZTagTermsTextView);
  // A real tap on the first character of the carrier's name (third carrier, English).
  ASSERT_TRUE(ui::testing::tapText(*text, "Razotel Ravisk Account Service Terms"));
  ui::testing::advance(1);
  auto web = std::dynamic_pointer_cast<tessel::WebController>(page->presentedViewController());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->webNavTitle, "Razotel Ravisk Account Service Terms");
  // The controller keeps the tapped English name in webNavTitle, while the bar shows the carrier's
  // Chinese name.
  EXPECT_EQ(byTag<ui::Label>(web->view(), tessel::kRZTagWebTitle)->text(), "Razotel统一认证服务条款");
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());

  // A host term opens its own address under its own title.
  web->rzDismiss();
  ui::testing::advance(1);
  ASSERT_TRUE(ui::testing::tapText(*text, "Terms of Use"));
  ui::testing::advance(1);
  web = std::dynamic_pointer_cast<tessel::WebController>(page->presentedViewController());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->webUrl, "https://host.example/use");
  // Only the carrier's name is swapped for Chinese; a host title stays as the host wrote it.
  EXPECT_EQ(web->lastNavTitleStr, "Terms of Use");
}

// Combines both title rules: the marks are stripped from the tapped English name first, and the
// bar still finds the Chinese name that belongs to it.
TEST_F(PrivacyLinks, SecondCarrierEnglishTermsOpenWithTheChineseTitle) {
  auto config = std::make_shared<ClickLogConfig>();
  config->tesselLanguageType = 1;
  config->pruvacyBookMark = true;
  auto page = showPopup(config, tessel::CarrierPageItems::pelunet(nullptr));
  auto* text = byTag<ui::TextView>(*page->popView, tessel::kRZTagTermsTextView);
  ASSERT_TRUE(ui::testing::tapText(*text, "《Pelunet Certification Service Agreement》"));
  ui::testing::advance(1);
  auto web = std::dynamic_pointer_cast<tessel::WebController>(page->presentedViewController());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->webNavTitle, "Pelunet Certification Service Agreement");
  EXPECT_EQ(byTag<ui::Label>(web->view(), tessel::kRZTagWebTitle)->text(), "Pelunet统一认证服务条款");
}

// Terms pages are web pages: neither a host term's link nor a link inside a terms document may open a
// local file or another scheme.
TEST_F(PrivacyLinks, TermsPageOpensOnlyHttpAndHttps) {
  auto config = std::make_shared<ClickLogConfig>();
  // The title is still linked and still opens a terms page, but that page must stay empty: no
  // request and no current address.
  config->pruvacyTitleAndUrlArr = std::vector<PruvacyTermItem>{{"用户协议", "file:///etc/passwd"},
                                                               {"隐私政策", "HTTPS://host.example/privacy"}};
  auto page = showFullScreen(config);
  auto* text = byTag<ui::TextView>(page->view(), tessel::kRZTagTermsTextView);
  ASSERT_TRUE(ui::testing::tapText(*text, "用户协议"));
  ui::testing::advance(1);
  auto web = std::dynamic_pointer_cast<tessel::WebController>(page->presentedViewController());
  ASSERT_NE(web, nullptr);
  // The streamed message is evaluated only when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(requested.empty()) << requested.front();
  EXPECT_EQ(web->wkwebView()->url(), "");
  web->rzDismiss();
  ui::testing::advance(1);

  ASSERT_TRUE(ui::testing::tapText(*text, "隐私政策"));
  ui::testing::advance(1);
  web = std::dynamic_pointer_cast<tessel::WebController>(page->presentedViewController());
  ASSERT_NE(web, nullptr);
  // Of these four only the last has an accepted scheme. The upper-case HTTPS above counts as
  // accepted too, so the scheme is compared without regard to case.
  for (const char* link : {"file:///etc/hosts", "javascript:alert(1)", "about:blank", "https://host.example/next"}) {
    web->wkwebView()->followLink(link);
    ui::testing::advance(0.1);
  }
  EXPECT_EQ(requested, (std::vector<std::string>{"HTTPS://host.example/privacy", "https://host.example/next"}));
  // The first document and the one followed link; refused links must leave no entry, or the back
  // button would step onto them.
  EXPECT_EQ(web->wkwebView()->backForwardList().size(), 2u);
}

TEST_F(PrivacyLinks, TermsPageLayoutAndBackThroughHistory) {
  auto config = std::make_shared<ClickLogConfig>();
  config->navReturnImg = ui::Image::withColor(ui::Color::redColor(), {30, 30});
  auto page = showFullScreen(config);
  auto* text = byTag<ui::TextView>(page->view(), tessel::kRZTagTermsTextView);
  ASSERT_TRUE(ui::testing::tapText(*text, "Razotel统一认证服务条款"));
  ui::testing::advance(1);
  auto web = std::dynamic_pointer_cast<tessel::WebController>(page->presentedViewController());
  ASSERT_NE(web, nullptr);
  ui::View& root = web->view();
  EXPECT_EQ(*root.backgroundColor(), ui::Color::whiteColor());
  EXPECT_EQ(byTag(root, tessel::kRZTagWebNavBar)->frame(), (ui::Rect{0, 0, 375, 64}));
  EXPECT_EQ(byTag(root, tessel::kRZTagWebTitle)->frame(), (ui::Rect{0, 20, 375, 44}));
  auto* back = byTag<ui::Button>(root, tessel::kRZTagWebBackButton);
  EXPECT_EQ(back->frame(), (ui::Rect{20, 25, 30, 30}));
  EXPECT_EQ(back->imageForState(ui::kStateNormal), config->navReturnImg);
  // The web view ends at the bottom of the screen.
  EXPECT_EQ(web->wkwebView()->frame(), (ui::Rect{0, 64, 375, 667 - 64}));
  EXPECT_EQ(root.subviews().back(), web->wkwebView());

  web->wkwebView()->followLink("https://terms.rzg.test/a");
  ui::testing::advance(0.1);
  web->wkwebView()->followLink("https://terms.rzg.test/b");
  ui::testing::advance(0.1);
  ASSERT_EQ(web->wkwebView()->backForwardList().size(), 3u);
  ASSERT_TRUE(ui::testing::tapAsUser(*back));
  ui::testing::advance(0.1);
  ASSERT_TRUE(ui::testing::tapAsUser(*back));
  ui::testing::advance(0.1);
  EXPECT_EQ(web->wkwebView()->currentHistoryIndex(), 0);
  EXPECT_EQ(page->presentedViewController(), web);
  ASSERT_TRUE(ui::testing::tapAsUser(*back));
  ui::testing::advance(1);
  EXPECT_EQ(page->presentedViewController(), nullptr);
  EXPECT_EQ(host->presentedViewController(), page);  // back on the login page
}

}  // namespace
