#include "demo/pages_step.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "demo/korvanet_pages_step.h"
#include "demo/page_images.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/RZAuthPage/KAnimatedTransitioning.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageAssembly.h"

namespace demo {
namespace {

namespace ui = platform::ui;
using tessel::ClickLogConfig;

// A host's own page description: colours, texts, two host terms, the terms name in book marks.
std::shared_ptr<ClickLogConfig> customised(bool popup, bool bottom) {
  // The two flags choose the shape; the colours and texts are the same for each shape, while
  // positions and the extra label differ.
  auto c = std::make_shared<ClickLogConfig>();
  c->logIsPopup = popup;
  c->isBottom = bottom;
  c->backgroundColor = ui::Color::hex(0xF4F7FB);
  c->navBackColor = ui::Color::hex(0x2F6FED);
  c->navText = "一键登录";
  c->navTextColor = ui::Color::whiteColor();
  c->navFontBold = true;
  c->numberColor = ui::Color::hex(0x1F2A44);
  c->numberTextBold = true;
  c->logBtnText = "本机号码一键登录";
  c->logBtnImgs = std::vector<ui::ImagePtr>{ui::Image::withColor(ui::Color::hex(0x2F6FED), {335, 40}, 2),
                                            ui::Image::withColor(ui::Color::hex(0x1D4FB8), {335, 40}, 2)};
  c->otherWayLogBtnText = "使用其它手机号登录";
  c->otherWayLogBtnTextColor = ui::Color::hex(0x2F6FED);
  c->pruvacyTitleAndUrlArr = std::vector<tessel::PruvacyTermItem>{
      {"《用户服务协议》", "https://host.example/terms"}, {"《隐私政策》", "https://host.example/privacy"}};
  c->pruvacyBookMark = true;
  c->pruTruvacyTextColor = ui::Color::hex(0x2F6FED);
  c->norTruvacyTextColor = ui::Color::hex(0x6B7280);
  c->brandLabelTextColor = ui::Color::hex(0x6B7280);
  if (popup) {
    // The pop-up's defaults leave the privacy area at the sheet's lower edge: move the lower part up.
    c->numberTextSize = 28;
    // These values build on each other: the button ends at 185 + 36 = 221, before 224, and the
    // second button at 224 + 30 = 254, before 262. A larger height means moving the offsets after
    // it.
    c->logBtnOffsetY = 185;
    c->logBtnHeight = 36;
    c->otherWayLogBtnOffsetY = 224;
    c->otherWayLogBtnOffHeight = 30;
    c->pruvacyOffsetY = 262;
    // Returning here keeps the greeting label below out of the pop-up.
    return c;
  }
  c->customUIHandler = [](ui::View& v) {
    auto hint = ui::make<ui::Label>(ui::Rect(0, 250, v.frame().width(), 20));
    hint->setText("欢迎回来");
    hint->setTextAlignment(ui::TextAlignment::Center);
    hint->setTextColor(ui::Color::hex(0x6B7280));
    hint->setFont(ui::Font::named("Helvetica", 14));
    v.addSubview(hint);
  };
  return c;
}

// The configuration is held as a function, so it is built when its sample's turn comes and is not
// shared between samples.
struct Sample {
  const char* file;
  std::function<std::shared_ptr<ClickLogConfig>()> config;
};

}  // namespace

int runPagesStep(const std::string& directory) {
  std::error_code ec;
  const std::string dir = pageImageDirectory(directory, &ec);
  if (ec) {
    std::fprintf(stderr, "pages: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }

  auto host = std::make_shared<ui::ViewController>();
  auto window = ui::Window::make();
  window->setRootViewController(host);
  window->makeKeyAndVisible();
  unsigned direction = 0;
  auto slide = std::make_shared<tessel::SlideTransitionDelegate>([&direction] { return direction; });
  platform::Value prelogin = {{"number", "138****8000"}};
  auto items = tessel::CarrierPageItems::razotel(prelogin);

  const Sample samples[] = {
      {"full-default.png", [] { return std::make_shared<ClickLogConfig>(); }},
      {"full-custom.png", [] { return customised(false, false); }},
      {"card-default.png", [] {
         auto c = std::make_shared<ClickLogConfig>();
         c->logIsPopup = true;
         return c;
       }},
      {"sheet-default.png", [] {
         auto c = std::make_shared<ClickLogConfig>();
         c->logIsPopup = true;
         c->isBottom = true;
         return c;
       }},
      {"sheet-custom.png", [] { return customised(true, true); }},
  };
  int failures = 0;
  std::printf("login pages rendered into %s:\n", dir.c_str());
  for (const Sample& s : samples) {
    auto config = s.config();
    direction = config->presentDismissDirection;
    if (config->logIsPopup) {
      tessel::presentPopupAuthPage(host, config, items);
    } else {
      tessel::presentFullScreenAuthPage(host, config, items, slide);
    }
    platform::dispatch::runUntil([&] { return host->presentedViewController() && !host->presentedViewController()->isBeingPresented(); },
                                 platform::dispatch::seconds(2));
    if (!renderSamplePage(*window, *host, dir, s.file)) ++failures;
  }
  failures += runKorvanetPagesStep(dir);
  return failures == 0 ? 0 : 1;
}

}  // namespace demo
