/*
 * Implements a window that starts hidden, is registered in the application's window list and hosts
 * one root controller's view. Appearance hooks run only while the window is visible: a root set
 * earlier gets them in makeKeyAndVisible, a later one as soon as it is set.
 */
#include "platform/ui/window.h"

#include <algorithm>

#include "platform/ui/screen.h"

namespace platform::ui {

std::shared_ptr<Window> Window::make() {
  auto w = std::make_shared<Window>(Screen::main().bounds());
  Application::shared().windows_.push_back(w);
  return w;
}

Window::Window(const Rect& frame) : View(frame) { setHidden(true); }

void Window::setRootViewController(const ViewControllerPtr& vc) {
  if (vc == root_) return;
  ViewControllerPtr old = root_;
  bool visible = !isHidden();
  if (old) {
    if (visible) old->beginAppearance(false, false);
    // The old view leaves between the begin and end hooks; a root whose view was never loaded has
    // nothing to remove.
    if (old->isViewLoaded()) old->view().removeFromSuperview();
    if (visible) old->endAppearance(false);
  }
  root_ = vc;
  if (!vc) return;
  View& v = vc->view();
  v.setFrame(bounds());
  insertSubview(vc->viewPtr(), 0);
  if (visible) {
    vc->beginAppearance(true, false);
    vc->endAppearance(false);
  }
}

void Window::makeKeyAndVisible() {
  auto& app = Application::shared();
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  if (std::find(app.windows_.begin(), app.windows_.end(), self) == app.windows_.end()) app.windows_.push_back(self);
  app.keyWindow_ = self;
  // On a window already visible this only changes the key window, so a second call does not repeat
  // the hooks.
  if (isHidden()) {
    setHidden(false);
    if (root_) {
      root_->beginAppearance(true, false);
      root_->endAppearance(false);
    }
  }
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

ViewController* Window::topViewController() const {
  ViewController* v = root_.get();
  while (v && v->presentedViewController()) v = v->presentedViewController().get();
  return v;
}

}  // namespace platform::ui
