// Hit testing, the responder chain, buttons and their states, text-view links and taps.
#include <gtest/gtest.h>

#include "platform/ui/button.h"
#include "platform/ui/screen.h"
#include "platform/ui/testing.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace ui = platform::ui;

// Resets the shared environment before each test. The link test depends on that, since it counts
// the URLs opened through the one shared Application.
class UiView : public ::testing::Test {
 protected:
  void SetUp() override { ui::testing::resetEnvironment(); }
};

TEST_F(UiView, HitTestTakesTheFrontmostVisibleInteractiveView) {
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 300, 300));
  auto back = ui::make<ui::View>(ui::Rect(10, 10, 100, 100));
  auto front = ui::make<ui::View>(ui::Rect(50, 50, 100, 100));
  auto child = ui::make<ui::View>(ui::Rect(10, 10, 20, 20));  // (60, 60) in the root
  root->addSubview(back);
  // Added after back, so it lies in front where they overlap, from (50, 50) to (110, 110). The
  // points tested below lean on this order.
  root->addSubview(front);
  front->addSubview(child);
  front->setTag(7);

  EXPECT_EQ(root->hitTest({20, 20}), back.get());
  EXPECT_EQ(root->hitTest({70, 70}), child.get());
  // Inside front but short of child, which starts at (60, 60) in the root, so front answers
  // itself.
  EXPECT_EQ(root->hitTest({55, 55}), front.get());
  // Outside the root there is no hit at all, unlike an empty spot inside it, where the root is
  // returned.
  EXPECT_EQ(root->hitTest({400, 5}), nullptr);
  EXPECT_EQ(root->viewWithTag(7), front.get());

  front->setUserInteractionEnabled(false);
  // Disabling front takes its whole subtree out of the search. Child is still enabled under this
  // point, yet the hit falls through to back.
  EXPECT_EQ(root->hitTest({70, 70}), back.get());
  front->setUserInteractionEnabled(true);
  front->setHidden(true);
  EXPECT_EQ(root->hitTest({55, 55}), back.get());
  front->setHidden(false);
  // Not quite zero, but low enough to count as invisible for touches. It is set back to 1 before
  // the next case, which needs front to take part again.
  front->setAlpha(0.001);
  EXPECT_EQ(root->hitTest({55, 55}), back.get());
  front->setAlpha(1);
  // A subview outside its superview's bounds is not hit through it.
  child->setFrame(ui::Rect(150, 150, 20, 20));
  // Child now starts at (200, 200) in the root, beyond front's edge at 150. The point is within
  // child, but the search does not enter front, so the root gets it.
  EXPECT_EQ(root->hitTest({205, 205}), root.get());
  // Points convert through every level.
  child->setFrame(ui::Rect(10, 10, 20, 20));
  // Adds the origins on the way up: 10 from child and 50 from front make 60. The next check takes
  // them off again.
  EXPECT_EQ(child->convertPointTo({0, 0}, root.get()), (ui::Point{60, 60}));
  EXPECT_EQ(child->convertPointFrom({60, 60}, root.get()), (ui::Point{0, 0}));
}

TEST_F(UiView, ResponderChainReachesThePageController) {
  struct Page : ui::ViewController {
    std::vector<std::string> events;
    bool respond(const std::string& e, const platform::Value&) override {
      events.push_back(e);
      // Returning true marks the event as handled, and sendEventUpChain passes that on as its
      // result.
      return true;
    }
  };
  auto page = std::make_shared<Page>();
  auto inner = ui::make<ui::View>(ui::Rect(0, 0, 10, 10));
  auto mid = ui::make<ui::View>(ui::Rect(0, 0, 50, 50));
  page->view().addSubview(mid);
  mid->addSubview(inner);
  EXPECT_EQ(inner->nextResponder(), mid.get());
  EXPECT_EQ(page->view().nextResponder(), page.get());
  // The event climbs from inner to mid, to the page's view and then to its controller, where
  // respond takes it.
  EXPECT_TRUE(inner->sendEventUpChain("kKQAuthLoginEvent", true));
  EXPECT_EQ(page->events, std::vector<std::string>{"kKQAuthLoginEvent"});
  auto lone = ui::make<ui::View>();
  // With no superview or controller above it, the event finds no handler and the result is false.
  EXPECT_FALSE(lone->sendEventUpChain("x", nullptr));
}

TEST_F(UiView, ButtonStatesImagesAndActions) {
  auto normal = ui::Image::withColor(ui::Color::blueColor());
  auto disabled = ui::Image::withColor(ui::Color::gray());
  auto highlighted = ui::Image::withColor(ui::Color::redColor());
  auto b = ui::make<ui::Button>(ui::Rect(20, 370, 335, 40));
  b->setBackgroundImage(normal, ui::kStateNormal);
  b->setBackgroundImage(disabled, ui::kStateDisabled);
  b->setBackgroundImage(highlighted, ui::kStateHighlighted);
  b->setTitle("一键登录");
  b->setTitle("选中", ui::kStateSelected);

  int taps = 0;
  std::vector<bool> highlightedDuringTap;
  // The actions refer to b by reference. A copied shared_ptr inside an action that the button
  // stores would make the button own itself and keep it alive.
  b->addAction(ui::ControlEvent::TouchUpInside, [&] { ++taps; });
  // Samples the state during the touch, because the highlight is gone again by the time tap
  // returns.
  b->addAction(ui::ControlEvent::TouchDown, [&] { highlightedDuringTap.push_back(b->isHighlighted()); });

  EXPECT_EQ(b->currentBackgroundImage(), normal);
  b->setSelected(true);
  EXPECT_EQ(b->currentTitle(), "选中");
  EXPECT_EQ(b->currentBackgroundImage(), normal);  // selected has no image of its own: normal's
  b->setSelected(false);

  EXPECT_TRUE(ui::testing::tap(*b));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(highlightedDuringTap, std::vector<bool>{true});
  EXPECT_FALSE(b->isHighlighted());

  b->setEnabled(false);
  EXPECT_EQ(b->currentBackgroundImage(), disabled);
  // Tapping a disabled button directly reports false. The tap through the root that follows checks
  // the ordinary hit-test path too, and the count stays at 1.
  EXPECT_FALSE(ui::testing::tap(*b));
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 375, 667));
  root->addSubview(b);
  // (100, 390) lies inside the button's frame, which covers x 20 to 355 and y 370 to 410.
  ui::testing::tapAt(*root, {100, 390});
  EXPECT_EQ(taps, 1);
  b->setEnabled(true);
  EXPECT_EQ(ui::testing::tapAt(*root, {100, 390}), b.get());
  EXPECT_EQ(taps, 2);

  // An action may remove the button from its tree while it runs.
  b->addAction(ui::ControlEvent::TouchUpInside, [&] { b->removeFromSuperview(); });
  // Two actions are now registered for this event and both run: one raises the count to 3, the
  // other takes the button out of root. The local b still owns the button after that.
  ui::testing::tapAt(*root, {100, 390});
  EXPECT_EQ(taps, 3);
  EXPECT_TRUE(root->subviews().empty());
}

TEST_F(UiView, TapRecogniserTakesTapsOutsideControls) {
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 200, 200));
  auto area = ui::make<ui::View>(ui::Rect(0, 0, 200, 100));
  auto button = ui::make<ui::Button>(ui::Rect(0, 0, 50, 50));
  root->addSubview(area);
  area->addSubview(button);
  int recognised = 0, pressed = 0;
  ui::Point where;
  auto tap = std::make_shared<ui::TapGestureRecognizer>([&](ui::TapGestureRecognizer& r) {
    ++recognised;
    where = r.locationInView(area.get());
  });
  area->addGestureRecognizer(tap);
  button->addAction(ui::ControlEvent::TouchUpInside, [&] { ++pressed; });

  // Right of the 50 by 50 button but within area, so the recogniser gets it. Area starts at the
  // root's origin, which is why the recorded location equals the tapped point.
  ui::testing::tapAt(*root, {150, 40});
  ui::testing::tapAt(*root, {10, 10});  // the control takes its own tap
  EXPECT_EQ(recognised, 1);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(where, (ui::Point{150, 40}));
  // Area is 100 points high, so y = 150 falls below it. The root is hit and the recogniser on area
  // stays silent.
  EXPECT_EQ(ui::testing::tapAt(*root, {10, 150}), root.get());
  EXPECT_EQ(recognised, 1);
}

TEST_F(UiView, TapAsUserGoesThroughHitTestingInTheKeyWindow) {
  auto root = std::make_shared<ui::ViewController>();
  auto window = ui::testing::showInWindow(root);
  auto card = ui::make<ui::View>(ui::Rect(20, 100, 300, 200));
  auto button = ui::make<ui::Button>(ui::Rect(10, 10, 80, 40));  // centre (70, 130) in the window
  auto inside = ui::make<ui::View>(ui::Rect(0, 0, 80, 40));      // a plain view inside the button
  root->view().addSubview(card);
  card->addSubview(button);
  button->addSubview(inside);
  int pressed = 0, overlayTaps = 0;
  button->addAction(ui::ControlEvent::TouchUpInside, [&] { ++pressed; });

  EXPECT_TRUE(ui::testing::tapAsUser(*button)) << "a plain view inside the control passes the touch on";
  EXPECT_EQ(pressed, 1);

  // A view laid over the control takes the touch; one that takes no touches lets it through.
  auto overlay = ui::make<ui::View>(window->bounds());
  overlay->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([&](auto&) { ++overlayTaps; }));
  window->addSubview(overlay);
  EXPECT_FALSE(ui::testing::tapAsUser(*button));
  EXPECT_EQ(overlayTaps, 1) << "the finger's tap reaches the overlay";
  EXPECT_TRUE(ui::testing::tap(*button)) << "the direct tap does not see the overlay";
  EXPECT_EQ(pressed, 2);
  overlay->setUserInteractionEnabled(false);
  EXPECT_TRUE(ui::testing::tapAsUser(*button));
  overlay->removeFromSuperview();
  EXPECT_EQ(pressed, 3);

  struct Case {
    const char* name;
    std::function<void()> change, undo;
  };
  const Case refused[] = {
      {"disabled", [&] { button->setEnabled(false); }, [&] { button->setEnabled(true); }},
      {"hidden superview", [&] { card->setHidden(true); }, [&] { card->setHidden(false); }},
      {"outside its superview", [&] { button->setFrame(ui::Rect(290, 10, 80, 40)); },
       [&] { button->setFrame(ui::Rect(10, 10, 80, 40)); }},
      {"another control inside", [&] { inside->addSubview(ui::make<ui::Button>(ui::Rect(0, 0, 80, 40))); },
       [&] { inside->subviews().front()->removeFromSuperview(); }},
      {"not in the key window", [&] { ui::testing::showInWindow(std::make_shared<ui::ViewController>()); },
       [&] { window->makeKeyAndVisible(); }},
  };
  for (const Case& c : refused) {
    c.change();
    EXPECT_FALSE(ui::testing::tapAsUser(*button)) << c.name;
    c.undo();
    EXPECT_TRUE(ui::testing::tapAsUser(*button)) << c.name << ", undone";
  }
  EXPECT_EQ(pressed, 3 + 5);
  card->removeFromSuperview();
  EXPECT_FALSE(ui::testing::tapAsUser(*button)) << "off screen";
}

TEST_F(UiView, TextViewLinkTapAsksTheDelegateWithTheUrl) {
  ui::TextAttributes a;
  a.font = ui::Font::named("Helvetica", 12);
  ui::AttributedString s("登录即同意《Pelunet统一认证服务条款》与用户协议等条款", a);
  ui::TextAttributes carrier, host;
  carrier.link = ui::Link::text("https://carrier.example/html/oauth/protocol2.html");
  host.link = ui::Link::url("https://host.example/terms");
  s.addAttributes(carrier, s.find("《Pelunet统一认证服务条款》"));
  s.addAttributes(host, s.find("用户协议"));

  auto tv = ui::make<ui::TextView>(ui::Rect(14, 0, 321, 60));
  tv->textContainerInset = {};
  tv->editable = false;
  tv->scrollEnabled = false;
  tv->setAttributedText(s);
  std::vector<std::pair<std::string, ui::Range>> asked;
  // Captured by reference below, so the test can change the delegate's reply from no to yes
  // between taps.
  bool answer = false;
  auto delegate = std::make_shared<ui::TextViewDelegate>();
  delegate->shouldInteractWithURL = [&](ui::TextView&, const std::string& url, ui::Range r, ui::TextItemInteraction) {
    asked.emplace_back(url, r);
    return answer;
  };
  tv->setDelegate(delegate);

  // Character 8 is within the first link, which covers units 5 to 21.
  EXPECT_TRUE(ui::testing::tapLink(*tv, 8));
  EXPECT_FALSE(ui::testing::tapLink(*tv, 1));  // plain text: no link
  ASSERT_TRUE(ui::testing::tapText(*tv, "用户协议"));
  // Two questions from three taps: the tap on plain text did not reach the delegate.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, "https://carrier.example/html/oauth/protocol2.html");
  // Five characters come before the opening bracket. The link then counts 1 + 7 + 8 + 1 = 17
  // units: bracket, Latin name, Chinese words, bracket.
  EXPECT_EQ(asked[0].second, (ui::Range{5, 17}));
  EXPECT_EQ(asked[1].first, "https://host.example/terms");
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());  // the delegate said no

  answer = true;
  ui::testing::tapLink(*tv, 6);
  // Permission from the delegate is what makes the application open the URL; the two refused taps
  // added nothing to the list.
  EXPECT_EQ(ui::Application::shared().openedURLs().size(), 1u);

  // A tap at the link's place on screen reaches the same delegate.
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 375, 100));
  root->addSubview(tv);
  ui::Point p = tv->pointOfCharacter(10);
  // The point is in the text view's own coordinates. The view sits at (14, 0) in root, so only x
  // needs shifting.
  ui::testing::tapAt(*root, {p.x + 14, p.y});
  // Two earlier questions, one from the tap at character 6 and one from this screen tap.
  EXPECT_EQ(asked.size(), 4u);

  // A non-selectable text view ignores link taps.
  tv->selectable = false;
  EXPECT_FALSE(ui::testing::tapLink(*tv, 8));
  EXPECT_EQ(asked.size(), 4u);
}

TEST_F(UiView, DumpNamesEveryView) {
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 100, 100));
  auto b = ui::make<ui::Button>(ui::Rect(1, 2, 3, 4));
  b->setTitle("其它方式登录");
  b->setTag(42);
  root->addSubview(b);
  std::string d = ui::testing::dump(*root);
  // Matches a fragment, not the whole dump, so other properties can be added to the output without
  // breaking the test. The dump is printed on failure.
  EXPECT_NE(d.find("Button frame={{1, 2}, {3, 4}} tag=42"), std::string::npos) << d;
  EXPECT_NE(d.find("title=\"其它方式登录\""), std::string::npos) << d;
  EXPECT_EQ(ui::testing::findByText(*root, "其它方式登录"), b.get());
  EXPECT_EQ(ui::testing::findAll<ui::Button>(*root).size(), 1u);
}
