// The privacy sentence: where the carrier's and the caller's terms names go and which of them become
// links, and the privacy view turning taps into link events or checkbox toggles.
#include <gtest/gtest.h>

#include "korvanet_client/ui/KQInternalPrivacyResolver.h"
#include "korvanet_client/ui/KQInternalPrivacyView.h"
#include "platform/ui/screen.h"
#include "platform/ui/testing.h"

namespace {

namespace ui = platform::ui;
using korvanet::KQInternalPrivacyResolver;

// The resolver takes both parts from one attributed string: the name to place or look for, and the
// link to put on it.
ui::AttributedString term(const std::string& name, const std::string& url) {
  ui::TextAttributes a;
  a.link = ui::Link::text(url);
  return ui::AttributedString(name, a);
}

// Comparing the covered text along with the address shows where a link begins and ends, not only
// that it exists.
struct Linked {
  std::string text;
  std::string url;
  bool operator==(const Linked&) const = default;
};

// Link ranges count UTF-16 units, so the text must be cut with the UTF-16 helper and not by bytes.
// The result follows the order in the sentence, not the order of the terms list.
std::vector<Linked> linksOf(const ui::AttributedString& s) {
  std::vector<Linked> out;
  for (const auto& [range, link] : s.links())
    out.push_back({ui::substringUTF16(s.string(), range), link.value});
  return out;
}

// The first term is the carrier's and replaces the placeholder. The others add no text: each is
// searched for in the finished sentence, and its first occurrence becomes a link. This is why a
// name missing from the template vanishes without a trace, and why a name inside the carrier's
// name can split that link.
TEST(PrivacyResolver, PlacesAndLinksTheTermsNames) {
  const auto carrier = term("Korvanet认证服务条款", "https://kv/terms");
  const auto mine = term("《用户协议》", "https://app/terms");
  struct Case {
    const char* name;
    // A missing template is not the same as an empty one: it comes out as the text "(null)"
    // without links.
    std::optional<std::string> templ;
    std::vector<ui::AttributedString> terms;
    // Exactly two characters are needed, the first going before the carrier's name and the second
    // after it. They become part of the link, as in 《Korvanet认证服务条款》. Any other length adds
    // nothing, and with an empty name the marks remain as plain text.
    std::string mark;
    std::string text;
    std::vector<Linked> links;
  };
  const Case cases[] = {
      {"guillemets around the carrier's name",
       "登录即同意&&默认&&使用本机号码登录",
       {carrier},
       "《》",
       "登录即同意《Korvanet认证服务条款》使用本机号码登录",
       {{"《Korvanet认证服务条款》", "https://kv/terms"}}},
      {"a caller's name from the template",
       "同意&&默认&&和《用户协议》",
       {carrier, mine},
       "",
       "同意Korvanet认证服务条款和《用户协议》",
       {{"Korvanet认证服务条款", "https://kv/terms"}, {"《用户协议》", "https://app/terms"}}},
      {"a caller's name missing from the template",
       "同意&&默认&&",
       {carrier, mine},
       "",
       "同意Korvanet认证服务条款",
       {{"Korvanet认证服务条款", "https://kv/terms"}}},
      {"a caller's name twice: only the first is linked",
       "《用户协议》&&默认&&《用户协议》",
       {carrier, mine},
       "",
       "《用户协议》Korvanet认证服务条款《用户协议》",
       {{"《用户协议》", "https://app/terms"}, {"Korvanet认证服务条款", "https://kv/terms"}}},
      {"the placeholder twice: both filled, the first linked",
       "&&默认&&与&&默认&&",
       {carrier},
       "",
       "Korvanet认证服务条款与Korvanet认证服务条款",
       {{"Korvanet认证服务条款", "https://kv/terms"}}},
      {"a mark of three characters adds nothing",
       "同意&&默认&&",
       {carrier},
       "《《》",
       "同意Korvanet认证服务条款",
       {{"Korvanet认证服务条款", "https://kv/terms"}}},
      // The caller's name is found first inside the carrier's name and takes over that part of its link.
      {"a caller's name inside the carrier's name",
       "同意&&默认&&及服务条款",
       {carrier, term("服务条款", "https://app/s")},
       "",
       "同意Korvanet认证服务条款及服务条款",
       {{"Korvanet认证", "https://kv/terms"}, {"服务条款", "https://app/s"}}},
      {"an empty carrier name removes the placeholder",
       "同意&&默认&&即可",
       {term("", "https://kv/terms")},
       "",
       "同意即可",
       {}},
      {"an empty carrier name in marks keeps bare marks",
       "同意&&默认&&",
       {term("", "https://kv/terms")},
       "《》",
       "同意《》",
       {}},
      {"a missing template", std::nullopt, {carrier}, "《》", "(null)", {}},
      {"no terms", "同意&&默认&&", {}, "《》", "同意&&默认&&", {}},
  };
  ui::TextAttributes base;
  base.font = ui::Font::system(12);
  base.foregroundColor = ui::Color::gray();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KQInternalPrivacyResolver resolver(c.templ, c.terms);
    // Only the delimiter is set, yet the delimiters go together with the word between them:
    // "同意&&默认&&即可" with an empty name becomes "同意即可". With no terms at all the placeholder stays
    // in the sentence.
    resolver.setDetectedPlaceholder("&&");
    resolver.setEnclosePrivacyMark(c.mark);
    // The base attributes are laid under the links, so a link must not push out the font or
    // colour.
    const ui::AttributedString s = resolver.resolvedPrivacyWithAttributes(base);
    EXPECT_EQ(s.string(), c.text);
    EXPECT_EQ(linksOf(s), c.links);
    // The base attributes cover every character, links included.
    for (std::size_t i = 0; i < s.length(); ++i) {
      EXPECT_EQ(s.attributesAt(i).foregroundColor, ui::Color::gray());
      EXPECT_EQ(s.attributesAt(i).font, ui::Font::system(12));
    }
  }
}

TEST(PrivacyView, TapsBecomeLinkEventsOrToggles) {
  ui::testing::resetEnvironment();
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 375, 200));
  auto view = korvanet::KQInternalPrivacyView::make(ui::Rect(20, 50, 10, 10));
  root->addSubview(view);
  std::vector<std::string> urls;
  int toggles = 0;
  auto delegate = std::make_shared<korvanet::KQInternalPrivacyViewTouchDelegate>();
  delegate->privacyViewDidTouchPrivacyURL = [&](korvanet::KQInternalPrivacyView&, const std::string& u) {
    urls.push_back(u);
  };
  delegate->privacyViewShouldChangePrivacyState = [&] { ++toggles; };
  view->setPrivacyDelegate(delegate);

  KQInternalPrivacyResolver resolver("登录即同意&&默认&&使用本机号码登录",
                                     std::vector{term("Korvanet认证服务条款", "https://kv/terms")});
  ui::TextAttributes link;
  link.foregroundColor = ui::Color::blueColor();
  view->setAttributedPrivacyText(resolver.resolvedPrivacyWithAttributes({}), 200, link);
  EXPECT_EQ(view->frame().origin, (ui::Point{20, 50}));
  EXPECT_EQ(view->frame().width(), 200);
  EXPECT_GT(view->frame().height(), 20);  // two lines at 200 points
  EXPECT_EQ(view->privacyTextView().frame().size, view->frame().size);
  EXPECT_FALSE(view->privacyTextView().editable);
  EXPECT_FALSE(view->privacyTextView().scrollEnabled);
  EXPECT_FALSE(view->privacyTextView().showsVerticalScrollIndicator);
  EXPECT_FALSE(view->privacyTextView().showsHorizontalScrollIndicator);
  EXPECT_EQ(view->privacyTextView().backgroundColor(), ui::Color::clear());  // the page shows through
  EXPECT_EQ(view->privacyTextView().linkTextAttributes().foregroundColor, ui::Color::blueColor());

  ui::TextView& text = view->privacyTextView();
  ASSERT_TRUE(ui::testing::tapText(text, "认证"));
  EXPECT_EQ(urls, std::vector<std::string>{"https://kv/terms"});
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());  // never opened in place
  EXPECT_EQ(toggles, 0);

  ui::testing::tapAt(*root, text.convertPointTo(text.pointOfCharacter(2), root.get()));
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(urls.size(), 1u);

  // The text cannot be selected.
  text.setSelectedRange(ui::Range{0, 3});
  if (auto d = text.delegate(); d && d->didChangeSelection) d->didChangeSelection(text);
  EXPECT_EQ(text.selectedRange(), (ui::Range{ui::kNotFound, 0}));

  // Zero or negative widths measure without looping.
  view->setAttributedPrivacyText(resolver.resolvedPrivacyWithAttributes({}), 0, link);
  EXPECT_GT(view->frame().height(), 0);
  view->setAttributedPrivacyText(resolver.resolvedPrivacyWithAttributes({}), 4, link);
  EXPECT_GT(view->frame().height(), 0);
  ui::resetScreen();
}

TEST(PrivacyCheckbox, HitAreaGrowsWithItsScale) {
  korvanet::KQInternalPrivacyCheckbox box;
  box.setFrame(ui::Rect(0, 0, 12, 12));
  const ui::ImagePtr checked = ui::Image::withColor(ui::Color::blueColor());
  const ui::ImagePtr unchecked = ui::Image::withColor(ui::Color::gray());
  box.setCheckedImage(checked, unchecked);
  EXPECT_EQ(box.currentBackgroundImage(), unchecked);
  EXPECT_FALSE(box.pointInside({-3, 6}));
  box.setHitScale(0.5);
  EXPECT_EQ(box.hitEdgeInsets(), (ui::EdgeInsets{-6, -6, -6, -6}));
  EXPECT_TRUE(box.pointInside({-3, 6}));
  EXPECT_FALSE(box.pointInside({-7, 6}));
  box.setEnabled(false);
  EXPECT_FALSE(box.pointInside({-3, 6}));
  box.setSelected(true);
  EXPECT_NE(box.currentBackgroundImage(), box.backgroundImageForState(ui::kStateNormal));
  EXPECT_EQ(box.backgroundImageForState(ui::kStateSelected), checked);
}

}  // namespace
