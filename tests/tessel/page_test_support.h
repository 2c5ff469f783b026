// Shared set-up of the login page tests: the screen of a device, the virtual clock, a host page in a key
// window, and a resource bundle (the project's, or a small stand-in when it is not there).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/ui/image.h"
#include "platform/ui/screen.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/RZAuthPage/KAnimatedTransitioning.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageAssembly.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace page_test {

namespace ui = platform::ui;

// A screen profile: width × height points with a status bar of `statusBar` points.
inline platform::Value screenProfile(double width, double height, double statusBar) {
  platform::Value p = platform::Value::object();
  p["screen"] = {{"width", width}, {"height", height}, {"scale", 2}};
  p["status_bar_height"] = statusBar;
  return p;
}

// Writes a stand-in TesselResource bundle under a fresh directory and points the resources setting at it.
// Written once per test process.
inline void useStandInBundle() {
  static std::string made;
  if (!made.empty()) {
    platform::settings::set("resources_directory", made);
    return;
  }
  const std::string dir = platform::files::makeTemporaryDirectory("page-res");
  const std::string bundle = dir + "/TesselResource.bundle";
  ASSERT_EQ(std::system(("mkdir -p '" + bundle + "'").c_str()), 0);
  struct Item {
    const char* file;
    ui::Color colour;
    ui::Size size;
  };
  const Item items[] = {{"shanchu-5.png", ui::Color::gray(), {30, 30}},
                        {"logozq@3x.png", ui::Color::blueColor(), {480, 135}},
                        {"loginButton0.png", ui::Color::rgb255(226, 65, 95), {10, 10}},
                        {"loginButton1.png", ui::Color::rgb255(180, 40, 70), {10, 10}},
                        {"selectBox.png", ui::Color::redColor(), {14, 14}},
                        {"unSelectBox.png", ui::Color::lightGray(), {14, 14}}};
  for (const Item& item : items) {
    auto png = ui::Image::withColor(item.colour, item.size)->pngData();
    std::ofstream(bundle + "/" + item.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  made = dir;
  platform::settings::set("resources_directory", made);
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { setUpScreen(375, 667, 20); }
  void TearDown() override {
    ui::testing::advance(5);
    window.reset();
    host.reset();
    ui::resetScreen();
    platform::settings::reset();
  }

  void setUpScreen(double width, double height, double statusBar) {
    if (window) TearDown();
    ui::testing::resetEnvironment(screenProfile(width, height, statusBar));
    if (ui::resourceBundlePath(tessel::kTesselResourceBundle).empty()) useStandInBundle();
    host = std::make_shared<ui::ViewController>();
    window = ui::testing::showInWindow(host);
  }

  // Presents the full-screen page of `config` for the third carrier and lets the slide finish.
  std::shared_ptr<tessel::AllScreenController> showFullScreen(const tessel::ClickLogConfigPtr& config,
                                                              const platform::Value& prelogin = nullptr) {
    slide = std::make_shared<tessel::SlideTransitionDelegate>([this] { return direction; });
    auto page = tessel::presentFullScreenAuthPage(host, config, tessel::CarrierPageItems::razotel(prelogin), slide);
    ui::testing::advance(1);
    return page;
  }
  std::shared_ptr<tessel::PopupController> showPopup(const tessel::ClickLogConfigPtr& config,
                                                     const tessel::CarrierPageItems& items =
                                                         tessel::CarrierPageItems::razotel(nullptr)) {
    auto page = tessel::presentPopupAuthPage(host, config, items);
    ui::testing::advance(1);
    return page;
  }

  unsigned direction = 0;
  std::shared_ptr<tessel::SlideTransitionDelegate> slide;
  std::shared_ptr<ui::ViewController> host;
  std::shared_ptr<ui::Window> window;
};

template <typename T = ui::View>
T* byTag(ui::View& root, long tag) {
  return dynamic_cast<T*>(ui::testing::findByTag(root, tag));
}

inline std::string sourceOf(const ui::ImagePtr& image) { return image ? image->sourceName() : "(none)"; }

}  // namespace page_test
