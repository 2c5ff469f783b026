#include "demo/korvanet_pages_step.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "demo/page_images.h"
#include "korvanet_client/ui/KQCanvasViewController.h"
#include "korvanet_client/ui/KQLoginCarrierConfiguration.h"
#include "korvanet_client/ui/KQWebViewController.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/KVTessel+Model.h"

namespace demo {
namespace {

namespace ui = platform::ui;
using korvanet::KQFCustomModel;

constexpr const char* kTermsDocument =
    "<html><head><title>Korvanet认证服务条款</title></head><body>"
    "<h1>Korvanet认证服务条款</h1><p>使用本机号码登录前，请阅读本条款。</p></body></html>";

// A page description as a host's adapter fills it: the number, button and privacy text placed for the
// page's height, the host's terms linked in the sentence.
KQFCustomModel sample(bool window, ui::Size sheet) {
  KQFCustomModel m;
  m.modalPresentationStyle = ui::ModalPresentationStyle::Custom;
  m.authWindow = window;
  // A zero height means no sheet was asked for, and controllerSize then keeps its default.
  if (sheet.height > 0) m.controllerSize = sheet;
  // The small window and the sheet share the tighter offsets: sample(false, {}) places the number
  // at 220 and the button at 300, the other two shapes at 70 and 130.
  const bool small = window || sheet.height > 0;
  m.numberOffsetY = small ? 70 : 220;
  m.logBtnOffsetY = small ? 130 : 300;
  m.checkTipText = "请先阅读并同意条款";
  ui::TextAttributes grey;
  grey.font = ui::Font::system(12);
  grey.foregroundColor = ui::Color::hex(0x6B7280);
  m.appPrivacyDemo = ui::AttributedString("登录即同意&&默认&&和《用户协议》并使用本机号码登录", grey);
  ui::TextAttributes link;
  link.link = ui::Link::url("https://host.example/terms");
  m.appPrivacy = std::vector<ui::AttributedString>{ui::AttributedString("《用户协议》", link)};
  m.privacySymbol = true;
  if (!small) {
    m.authViewBlock = [](ui::View& v, ui::Rect number, ui::Rect, ui::Rect, ui::Rect) {
      // The hint starts 40 above the number and is 20 high, so a gap of 20 remains between them:
      // with the number at 220 it covers 180 to 200.
      auto hint = ui::make<ui::Label>(ui::Rect(0, number.y() - 40, v.frame().width(), 20));
      hint->setText("欢迎使用本机号码一键登录");
      hint->setTextAlignment(ui::TextAlignment::Center);
      hint->setTextColor(ui::Color::hex(0x6B7280));
      hint->setFont(ui::Font::system(14));
      v.addSubview(hint);
    };
  }
  return m;
}

// True once a page is presented and its transition has ended; false while nothing is presented.
bool settled(const ui::ViewController& presenter) {
  auto p = presenter.presentedViewController();
  return p && !p->isBeingPresented();
}

}  // namespace

int runKorvanetPagesStep(const std::string& dir) {
  auto host = std::make_shared<ui::ViewController>();
  host->view().setBackgroundColor(ui::Color::hex(0xF4F7FB));
  auto window = ui::Window::make();
  window->setRootViewController(host);
  window->makeKeyAndVisible();
  // The terms document is served here; every other address goes where it went before.
  const ui::PageLoader previous = ui::defaultPageLoader();
  ui::setDefaultPageLoader(
      [previous](const ui::URLRequest& request, std::function<void(ui::PageResponse)> done) {
        if (request.url != korvanet::KQLoginCarrierConfiguration::privacyURLForCarrier(1))
          return previous(request, done);
        ui::PageResponse r;
        r.url = request.url;
        r.body = kTermsDocument;
        done(std::move(r));
      });

  const ui::Size screen = ui::Screen::main().bounds().size;
  struct Sample {
    const char* file;
    KQFCustomModel model;
    bool terms;
  };
  // The page as the aggregator's adapter describes it from a host's ClickLogConfig with nothing set.
  auto adapterModel = [&host](bool popup, bool bottom) {
    auto c = std::make_shared<tessel::ClickLogConfig>();
    c->logIsPopup = popup;
    c->isBottom = bottom;
    c->pruvacyTitleAndUrlArr = std::vector<tessel::PruvacyTermItem>{{"《用户协议》", "https://host.example/terms"}};
    return *tessel::kvCustomModel(c, host, "KV", [] {}, [] {});
  };
  const Sample samples[] = {
      {"korvanet-full.png", sample(false, {}), false},
      {"korvanet-sheet.png", sample(false, {screen.width, screen.height * 0.46}), false},
      {"korvanet-window.png", sample(true, {}), false},
      {"korvanet-terms.png", sample(false, {}), true},
      {"korvanet-adapter-window.png", adapterModel(true, false), false},
      {"korvanet-adapter-sheet.png", adapterModel(true, true), false},
      {"korvanet-adapter-terms.png", adapterModel(false, false), true},
  };
  int failures = 0;
  for (const Sample& s : samples) {
    auto config = std::make_shared<korvanet::KQLoginCarrierConfiguration>(1, s.model.appLanguageType);
    config->setSecurityPhone("138****8000");
    config->setConvertedModel(s.model);
    auto nav = korvanet::KQAuthViewController::navigationWithCarrierConfiguration(config);
    host->presentViewController(nav, true);
    platform::dispatch::runUntil([&] { return settled(*host); }, platform::dispatch::seconds(2));
    if (s.terms) {
      auto terms = korvanet::KQWebViewController::navigationWithCarrierConfiguration(config);
      std::static_pointer_cast<korvanet::KQWebViewController>(terms->topViewController())->privacyURL =
          korvanet::KQLoginCarrierConfiguration::privacyURLForCarrier(1);
      nav->topViewController()->presentViewController(terms, true);
      // Until the document's title is shown.
      platform::dispatch::runUntil(
          [&] { return settled(*nav) && terms->topViewController()->navigationItem().titleView; },
          platform::dispatch::seconds(2));
    }
    if (!renderSamplePage(*window, *host, dir, s.file)) ++failures;
  }
  ui::setDefaultPageLoader(previous);
  return failures;
}

}  // namespace demo
