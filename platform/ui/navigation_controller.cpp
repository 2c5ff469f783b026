#include "platform/ui/navigation_controller.h"

#include <cairo.h>

#include "platform/ui/animation.h"
#include "platform/ui/label.h"
#include "platform/ui/render.h"
#include "platform/ui/screen.h"

namespace platform::ui {

// --- NavigationBar -----------------------------------------------------------------------------------

NavigationBar::NavigationBar() { setBackgroundColor(std::nullopt); }

void NavigationBar::setItem(NavigationItem* item) {
  // The bar holds a raw pointer, so the item must outlive its use here. popViewController keeps
  // the popped controller in a local until showTop has replaced the item.
  item_ = item;
  setNeedsLayout();
  layoutSubviews();
}

void NavigationBar::layoutSubviews() {
  // Every pass starts from empty slots: labels are built anew, while custom views are only
  // detached and added again. A null item therefore leaves the bar empty.
  for (auto* v : {&titleView_, &leftView_, &rightView_}) {
    if (*v) (*v)->removeFromSuperview();
    v->reset();
  }
  if (!item_) return;
  double W = frame().width(), H = frame().height();
  if (item_->titleView) {
    titleView_ = item_->titleView;
  } else if (!item_->title.empty()) {
    auto l = std::make_shared<Label>();
    TextAttributes a = titleTextAttributes;
    if (standardAppearance) a.merge(standardAppearance->titleTextAttributes);
    // Set after the merge, so this font applies only when the merged attributes bring none.
    if (!a.font) a.font = Font::system(17, FontWeight::Semibold);
    l->setAttributedText(AttributedString(item_->title, a));
    l->sizeToFit();
    titleView_ = l;
  }
  if (titleView_) {
    // A view that already has a size keeps it. In a 320 by 44 bar, a 100 by 20 title lands at x
    // (320 - 100) / 2 = 110, y 12.
    if (titleView_->frame().size == Size{}) titleView_->sizeToFit();
    Size s = titleView_->frame().size;
    titleView_->setFrame(Rect((W - s.width) / 2, (H - s.height) / 2, s.width, s.height));
    addSubview(titleView_);
  }
  auto place = [&](const std::optional<BarButtonItem>& item, ViewPtr& slot, bool left) {
    if (!item) return;
    ViewPtr v = item->customView;
    if (!v) {
      auto l = std::make_shared<Label>();
      l->setText(item->title);
      l->setTextColor(tintColor() ? *tintColor() : Color::systemBlue());
      l->sizeToFit();
      v = l;
    }
    if (v->frame().size == Size{}) v->sizeToFit();
    Size s = v->frame().size;
    // Both sides keep a margin of 16: in a bar 320 wide, a right item 40 wide starts at 320 - 16 -
    // 40 = 264.
    v->setFrame(Rect(left ? 16 : W - 16 - s.width, (H - s.height) / 2, s.width, s.height));
    slot = v;
    addSubview(v);
  };
  place(item_->leftBarButtonItem, leftView_, true);
  place(item_->rightBarButtonItem, rightView_, false);
}

std::string NavigationBar::describe() const {
  std::string s = View::describe();
  if (item_ && !item_->title.empty()) s += " title=\"" + item_->title + "\"";
  if (!translucent) s += " opaque-bar";
  return s;
}

void NavigationBar::drawContent(cairo_t* cr, RenderState&) const {
  std::optional<Color> c = barTintColor;
  if (standardAppearance && standardAppearance->backgroundColor) c = standardAppearance->backgroundColor;
  if (!c) c = translucent ? Color::white(0.97, 0.94) : Color::whiteColor();
  // The bar's background runs up under the status bar.
  double top = frame().y();
  if (!translucent && c->alpha < 1) {
    // An opaque bar shows nothing of what lies beneath it: a colour with transparency is laid over white.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, -top, frame().width(), frame().height() + top);
    cairo_fill(cr);
  }
  cairo_set_source_rgba(cr, c->red, c->green, c->blue, c->alpha);
  cairo_rectangle(cr, 0, -top, frame().width(), frame().height() + top);
  cairo_fill(cr);
  if (!shadowImage && !(standardAppearance && standardAppearance->shadowImage)) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_rectangle(cr, 0, frame().height() - 0.5, frame().width(), 0.5);
    cairo_fill(cr);
  }
}

// --- NavigationController ------------------------------------------------------------------------

NavigationController::NavigationController(ViewControllerPtr root) {
  bar_ = std::make_shared<NavigationBar>();
  if (root) {
    stack_.push_back(root);
    addChildViewController(root);
  }
}

NavigationBar& NavigationController::navigationBar() { return *bar_; }

void NavigationController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
  view().addSubview(bar_);
  if (auto top = topViewController()) view().insertSubview(top->viewPtr(), 0);
  layoutContent();
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view().bounds();
  double S = Application::shared().statusBarHeight();
  bar_->setFrame(Rect(0, S, b.width(), 44));
  bar_->setHidden(barHidden_);
  auto top = topViewController();
  if (top) {
    // When none of these hold, the content starts below the bar: with bounds 320 by 568 and a
    // status bar of 20, its frame is (0, 64, 320, 504).
    bool full = barHidden_ || bar_->translucent || top->extendedLayoutIncludesOpaqueBars;
    // Keeps an enclosing animation block from animating this frame change.
    performWithoutAnimation([&] {
      top->view().setFrame(full ? b : Rect(0, S + 44, b.width(), b.height() - S - 44));
    });
    bar_->setItem(&top->navigationItem());
  } else {
    bar_->setItem(nullptr);
  }
  view().bringSubviewToFront(bar_.get());
}

ViewControllerPtr NavigationController::visibleViewController() const {
  if (auto p = presentedViewController()) return p;
  return topViewController();
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated) {
  // Taken before the stack is replaced, because showTop needs the old top and this pointer keeps
  // it alive.
  ViewControllerPtr previous = topViewController();
  // Old children are detached before new ones are attached, so a controller in both lists ends up
  // as a child again.
  for (auto& c : stack_) c->removeFromParentViewController();
  stack_ = std::move(controllers);
  for (auto& c : stack_) addChildViewController(c);
  showTop(previous, animated, true);
}

void NavigationController::pushViewController(const ViewControllerPtr& vc, bool animated) {
  // A controller can be on the stack only once through this call; null and repeated pushes are
  // ignored.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  ViewControllerPtr previous = topViewController();
  stack_.push_back(vc);
  addChildViewController(vc);
  showTop(previous, animated, true);
}

ViewControllerPtr NavigationController::popViewController(bool animated) {
  // The root is never popped; with one controller or none the result is null.
  if (stack_.size() <= 1) return nullptr;
  ViewControllerPtr popped = stack_.back();
  stack_.pop_back();
  showTop(popped, animated, false);
  popped->removeFromParentViewController();
  return popped;
}

void NavigationController::popToRootViewController(bool animated) {
  if (stack_.size() <= 1) return;
  ViewControllerPtr previous = stack_.back();
  // Holds the removed controllers alive past the resize. From A, B, C only C slides out, but both
  // B and C lose their parent.
  std::vector<ViewControllerPtr> gone(stack_.begin() + 1, stack_.end());
  stack_.resize(1);
  showTop(previous, animated, false);
  for (auto& g : gone) g->removeFromParentViewController();
}

void NavigationController::showTop(const ViewControllerPtr& previous, bool animated, bool pushing) {
  ViewControllerPtr top = topViewController();
  // With the same top, or no view yet, there is no transition and no appearance call.
  if (!isViewLoaded() || previous == top) {
    layoutContent();
    return;
  }
  // Read once and captured by finish, so each begin call gets its matching end even if visibility
  // changes during the slide.
  bool onScreen = isVisible();
  if (onScreen) {
    if (previous) previous->beginAppearance(false, animated);
    if (top) top->beginAppearance(true, animated);
  }
  if (top) view().insertSubview(top->viewPtr(), 0);
  layoutContent();
  auto finish = [this, previous, top, onScreen, animated] {
    // If B is pushed over A and popped before the slide ends, A is the top again when the push
    // finishes, and this test keeps its view in place.
    if (previous && previous != topViewController() && previous->isViewLoaded()) previous->view().removeFromSuperview();
    if (onScreen) {
      if (previous) previous->endAppearance(animated);
      if (top) top->endAppearance(animated);
    }
  };
  if (!animated || !top) {
    finish();
    return;
  }
  // Slide: the new view in from the right on push, the old view out to the right on pop.
  Rect final = top->view().frame();
  double W = view().bounds().width();
  if (pushing) {
    // The start position is set without animation; in a view 320 wide, a final x of 0 starts at
    // 320.
    performWithoutAnimation([&] { top->view().setFrame(final.offsetBy(W, 0)); });
    view().bringSubviewToFront(top->viewPtr().get());
    view().bringSubviewToFront(bar_.get());
    auto tv = top->viewPtr();
    animate(0.3, [tv, final] { tv->setFrame(final); }, [finish](bool) { finish(); });
  } else if (previous && previous->isViewLoaded()) {
    auto pv = previous->viewPtr();
    // The revealed view already has its final frame underneath, so only the leaving view moves,
    // below the bar.
    view().bringSubviewToFront(pv.get());
    view().bringSubviewToFront(bar_.get());
    Rect f = pv->frame();
    animate(0.3, [pv, f, W] { pv->setFrame(f.offsetBy(W, 0)); }, [finish](bool) { finish(); });
  } else {
    finish();
  }
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  // The content frame depends on barHidden_, so the top view is laid out again along with the bar.
  layoutContent();
}

void NavigationController::viewWillAppear(bool animated) {
  layoutContent();
  // The stack's own appearance is passed to the top controller: the will callbacks begin it and
  // the did callbacks end it, so they must arrive in pairs.
  if (auto t = topViewController()) t->beginAppearance(true, animated);
}
void NavigationController::viewDidAppear(bool animated) {
  if (auto t = topViewController()) t->endAppearance(animated);
}
void NavigationController::viewWillDisappear(bool animated) {
  if (auto t = topViewController()) t->beginAppearance(false, animated);
}
void NavigationController::viewDidDisappear(bool animated) {
  if (auto t = topViewController()) t->endAppearance(animated);
}

StatusBarStyle NavigationController::preferredStatusBarStyle() const {
  auto t = topViewController();
  return t ? t->preferredStatusBarStyle() : StatusBarStyle::Default;
}
bool NavigationController::shouldAutorotate() const {
  auto t = topViewController();
  return t ? t->shouldAutorotate() : true;
}
unsigned NavigationController::supportedInterfaceOrientations() const {
  auto t = topViewController();
  // With an empty stack there is nobody to ask, so a fixed default is given.
  return t ? t->supportedInterfaceOrientations() : kMaskAllButUpsideDown;
}

}  // namespace platform::ui
