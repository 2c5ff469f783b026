// Renders the login page in each presentation mode and the terms page to PNG: every glyph is found, and
// the veil, the sheet and the window sit where the modes put them. The files stay in
// $TESSEL_KORVANET_PAGES_DIR when it is set, for a look by eye (else in a temporary directory that goes
// with the test process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "korvanet_client/ui/KQWebViewController.h"
#include "page_support.h"
#include "platform/foundation/files.h"
#include "platform/ui/render.h"

namespace {

using namespace korvanet_test;
using korvanet::KQFCustomModel;

class PageRender : public KorvanetPageTest {
 protected:
  void SetUp() override {
    KorvanetPageTest::SetUp();
    const char* env = std::getenv("TESSEL_KORVANET_PAGES_DIR");
    dir = env && *env ? env : platform::files::makeTemporaryDirectory("korvanet-pages");
    std::filesystem::create_directories(dir);
    host->view().setBackgroundColor(ui::Color::whiteColor());
  }
  // Renders the window; the image for pixel checks.
  ui::ImagePtr shoot(const std::string& name) {
    ui::RenderResult r = ui::render(*window, dir + "/" + name);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.unknownGlyphs, 0) << name;
    return ui::Image::fromFile(dir + "/" + name);
  }
  std::string dir;
};

// Pixels are at scale 2.
ui::Color at(const ui::ImagePtr& image, double x, double y) {
  return image->pixel(static_cast<int>(x * 2), static_cast<int>(y * 2));
}

TEST_F(PageRender, EveryModeAndTheTermsPage) {
  KQFCustomModel full;
  full.modalPresentationStyle = ui::ModalPresentationStyle::Custom;
  full.checkTipText = "请先阅读并同意条款";
  show(full);
  ui::ImagePtr image = shoot("full-screen.png");
  EXPECT_EQ(at(image, 10, 10), ui::Color::whiteColor());
  close();

  KQFCustomModel sheet = full;
  sheet.controllerSize = {375, 307};
  sheet.privacyState = true;
  sheet.appLanguageType = 2;
  show(sheet);
  image = shoot("bottom-sheet.png");
  EXPECT_NEAR(at(image, 10, 100).red, 0.7, 0.01);  // the white host under the 30 % veil
  EXPECT_EQ(at(image, 10, 400), ui::Color::whiteColor());
  close();

  KQFCustomModel window;
  window.authWindow = true;
  window.appLanguageType = 1;
  window.privacySymbol = true;
  show(window);
  image = shoot("window.png");
  EXPECT_NEAR(at(image, 10, 300).red, 0.7, 0.01);
  EXPECT_EQ(at(image, 187, 180), ui::Color::whiteColor());
  close();

  show(full);
  auto terms = korvanet::KQWebViewController::navigationWithCarrierConfiguration(config);
  std::static_pointer_cast<korvanet::KQWebViewController>(terms->topViewController())->privacyURL =
      "https://terms.kvg.test/qnta-access/contactKv.html";
  page->presentViewController(terms, true);
  ui::testing::advance(1);
  image = shoot("terms.png");
  const ui::Color bar = at(image, 300, 40);
  EXPECT_NEAR(bar.blue, 0xCE / 255.0, 0.01);  // the bar in 0x007BCE
  EXPECT_EQ(at(image, 10, 300), ui::Color::whiteColor());
}

}  // namespace
