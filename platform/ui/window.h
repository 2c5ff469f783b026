// A window: the root of a view tree on the screen, with a root view controller.
#pragma once

#include <memory>

#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

class Window : public View {
 public:
  // A window with the main screen's bounds, registered with the application.
  static std::shared_ptr<Window> make();
  explicit Window(const Rect& frame);

  ViewControllerPtr rootViewController() const { return root_; }
  // Shows `vc`'s view in the window (the old root leaves; appearance hooks run when the window is visible).
  void setRootViewController(const ViewControllerPtr& vc);
  // Makes this the key window and shows it.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  double windowLevel = 0;

  // The controller on top: the root's presented chain followed to its end.
  ViewController* topViewController() const;

  Responder* nextResponder() const override { return nullptr; }
  std::string typeName() const override { return "Window"; }

 private:
  ViewControllerPtr root_;
};

}  // namespace platform::ui
