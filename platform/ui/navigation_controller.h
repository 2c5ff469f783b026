// A navigation controller: a stack of controllers under a navigation bar (title, title view, bar button
// items, colours, hidden or shown).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

// The bar's look for the standard and scroll-edge states.
struct NavigationBarAppearance {
  std::optional<Color> backgroundColor;
  ImagePtr backgroundImage;
  ImagePtr shadowImage;
  std::optional<Color> shadowColor;
  TextAttributes titleTextAttributes;
};

class NavigationBar : public View {
 public:
  NavigationBar();
  bool translucent = true;
  std::optional<Color> barTintColor;
  TextAttributes titleTextAttributes;
  ImagePtr shadowImage;
  std::optional<NavigationBarAppearance> standardAppearance;
  std::optional<NavigationBarAppearance> scrollEdgeAppearance;
  // The platform's setBackgroundImage:forBarMetrics: (this bar answers it).
  void setBackgroundImage(ImagePtr image) { backgroundImage_ = std::move(image); }
  ImagePtr backgroundImage() const { return backgroundImage_; }
  static bool respondsToSetBackgroundImage() { return true; }

  // Shows `item` (title or title view, left and right items).
  void setItem(NavigationItem* item);
  void layoutSubviews() override;
  std::string typeName() const override { return "NavigationBar"; }
  std::string describe() const override;
  void drawContent(cairo_t* cr, RenderState& state) const override;

 private:
  NavigationItem* item_ = nullptr;
  ImagePtr backgroundImage_;
  ViewPtr titleView_, leftView_, rightView_;
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(ViewControllerPtr root = nullptr);

  const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
  void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated = false);
  ViewControllerPtr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  ViewControllerPtr visibleViewController() const;
  // Push and pop: the top controller changes at once; with `animated` the new view slides in over 0.3 s.
  void pushViewController(const ViewControllerPtr& vc, bool animated);
  ViewControllerPtr popViewController(bool animated);
  void popToRootViewController(bool animated);

  NavigationBar& navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // The top controller's answers, as on the platform.
  StatusBarStyle preferredStatusBarStyle() const override;
  bool shouldAutorotate() const override;
  unsigned supportedInterfaceOrientations() const override;
  std::string typeName() const override { return "NavigationController"; }

  // Places the bar and the top controller's view (called when the stack or the bar changes).
  void layoutContent();

 private:
  void showTop(const ViewControllerPtr& previous, bool animated, bool pushing);
  std::vector<ViewControllerPtr> stack_;
  std::shared_ptr<NavigationBar> bar_;
  bool barHidden_ = false;
};

}  // namespace platform::ui
