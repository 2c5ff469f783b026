/*
 * Keeps a lazily created root view, a tree of child controllers and an appearance state, and hands
 * modal presentation to the shared PresentationEngine. Children are held by shared_ptr but point
 * back to their parent with a raw pointer, so adding, removing and destruction must keep both
 * sides in step. Lookups for the presenter, transition coordinator and navigation controller climb
 * those parent links. beginAppearance and endAppearance work as a pair around a transition.
 */
#include "platform/ui/view_controller.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/presentation.h"
#include "platform/ui/presentation_engine.h"
#include "platform/ui/screen.h"

namespace platform::ui {

ViewController::ViewController() = default;

ViewController::~ViewController() {
  // The view is shared and may outlive the controller, so its raw back pointer is cleared, unless
  // another controller has taken the view over.
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  for (auto& c : children_) c->parent_ = nullptr;
}

View& ViewController::view() { return *viewPtr(); }

ViewPtr ViewController::viewPtr() {
  // If loadView() itself asks for the view before setting one, loadingView_ makes this return null
  // instead of recursing.
  if (!view_ && !loadingView_) {
    loadingView_ = true;
    loadView();
    if (!view_) setView(std::make_shared<View>(Screen::main().bounds()));
    loadingView_ = false;
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(ViewPtr v) {
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  view_ = std::move(v);
  if (view_) view_->controller_ = this;
}

void ViewController::loadView() { setView(std::make_shared<View>(Screen::main().bounds())); }

void ViewController::presentViewController(const ViewControllerPtr& vc, bool animated, Completion completion) {
  PresentationEngine::instance().present(*this, vc, animated, std::move(completion));
}

void ViewController::dismissViewController(bool animated, Completion completion) {
  PresentationEngine::instance().dismiss(*this, animated, std::move(completion));
}

ViewController* ViewController::presentingViewController() const {
  for (const ViewController* v = this; v; v = v->parent_)
    if (auto p = v->presenting_.lock()) return p.get();
  return nullptr;
}

std::shared_ptr<TransitionCoordinator> ViewController::transitionCoordinator() const {
  for (const ViewController* v = this; v; v = v->parent_) {
    if (v->coordinator_) return v->coordinator_;
    // The presenter of a running transition finds the coordinator through the controller it
    // presents.
    if (v->presented_ && v->presented_->coordinator_) return v->presented_->coordinator_;
  }
  return nullptr;
}

void ViewController::addChildViewController(const ViewControllerPtr& child) {
  if (!child || child.get() == this) return;
  if (child->parent_ == this) return;
  if (child->parent_) child->removeFromParentViewController();
  child->parent_ = this;
  children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
  if (!parent_) return;
  // The parent's list may hold the last reference; without this copy the erase could destroy the
  // object before parent_ is cleared.
  auto keep = shared_from_this();
  auto& c = parent_->children_;
  c.erase(std::remove_if(c.begin(), c.end(), [this](const ViewControllerPtr& p) { return p.get() == this; }), c.end());
  parent_ = nullptr;
}

NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
  return nullptr;
}

Responder* ViewController::nextResponder() const {
  if (view_ && view_->superview()) return view_->superview();
  if (parent_) return parent_;
  if (auto p = presenting_.lock()) return p.get();
  return nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
  if (appearing) {
    // A full cycle runs 0, 1, 2, 3, 0, and repeated calls in the same direction are ignored.
    // Reversing midway goes from 1 to 3, so the end call then reports only viewDidDisappear.
    if (appearanceState_ == 1 || appearanceState_ == 2) return;
    appearanceState_ = 1;
    viewPtr();
    viewWillAppear(animated);
  } else {
    if (appearanceState_ == 0 || appearanceState_ == 3) return;
    appearanceState_ = 3;
    viewWillDisappear(animated);
  }
}

void ViewController::endAppearance(bool animated) {
  if (appearanceState_ == 1) {
    appearanceState_ = 2;
    visible_ = true;
    viewDidAppear(animated);
  } else if (appearanceState_ == 3) {
    appearanceState_ = 0;
    visible_ = false;
    viewDidDisappear(animated);
  }
}

}  // namespace platform::ui
