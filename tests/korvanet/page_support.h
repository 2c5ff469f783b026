// Shared set-up of the Korvanet page tests: a device screen on the virtual clock, a host page in a key
// window, terms documents served without a network, and a login page built from a page description
// exactly as the client's facade builds it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvanet_client/ui/KQCanvasViewController.h"
#include "korvanet_client/ui/KQFCustomModel.h"
#include "korvanet_client/ui/KQLoginCarrierConfiguration.h"
#include "platform/foundation/date.h"
#include "platform/ui/screen.h"
#include "platform/ui/testing.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"

namespace korvanet_test {

namespace ui = platform::ui;

inline platform::Value screenProfile(double width, double height, double statusBar = 20) {
  platform::Value p = platform::Value::object();
  p["screen"] = {{"width", width}, {"height", height}, {"scale", 2}};
  p["status_bar_height"] = statusBar;
  return p;
}

// Terms documents by address; anything else fails as an unreachable host would.
inline ui::PageLoader termsLoader() {
  return [](const ui::URLRequest& request, std::function<void(ui::PageResponse)> done) {
    ui::PageResponse r;
    r.url = request.url;
    if (request.url.find("/qnta-access/contactKv.html") != std::string::npos) {
      r.body = "<html><head><title>Korvanet认证服务条款</title></head><body>条款正文</body></html>";
    } else if (request.url.find("/untitled") != std::string::npos) {
      r.body = "<html><body>没有标题的页面</body></html>";
    } else if (request.url.find("/second") != std::string::npos) {
      r.body = "<html><head><title>第二页</title></head></html>";
    } else {
      r.error = platform::Error("NSURLErrorDomain", -1003,
                                "A server with the specified hostname could not be found.");
    }
    done(std::move(r));
  };
}

// Records what a login page reports to its facade.
struct PageEvents {
  std::shared_ptr<korvanet::KQAuthViewControllerEventDelegate> events =
      std::make_shared<korvanet::KQAuthViewControllerEventDelegate>();
  std::shared_ptr<korvanet::KQAuthViewControllerLoginDelegate> login =
      std::make_shared<korvanet::KQAuthViewControllerLoginDelegate>();
  int entered = 0;
  std::vector<double> exits;
  std::vector<bool> states;
  std::vector<std::string> urls;
  std::vector<std::function<void()>> logins;  // the completions handed to the delegate, in order

  PageEvents() {
    events->canvasViewControllerDidEnter = [this](korvanet::KQCanvasViewController&) { ++entered; };
    events->canvasViewControllerDidExitWithResidencetime = [this](korvanet::KQCanvasViewController&,
                                                                  double t) { exits.push_back(t); };
    events->authViewControllerDidTouchPrivacyForState = [this](korvanet::KQAuthViewController&, bool on) {
      states.push_back(on);
    };
    events->authViewControllerDidTouchPrivacyURL = [this](korvanet::KQAuthViewController&,
                                                          const std::string& u) { urls.push_back(u); };
    login->authViewControllerDidLoginAuthCompletion =
        [this](korvanet::KQAuthViewController&, std::function<void()> done) { logins.push_back(done); };
  }
  void attach(korvanet::KQAuthViewController& page) {
    page.setEventDelegate(events);
    page.setAuthDelegate(login);
  }
};

class KorvanetPageTest : public ::testing::Test {
 protected:
  void SetUp() override { setUpScreen(375, 667); }
  void TearDown() override {
    if (host && host->presentedViewController()) {
      host->dismissViewController(false);
      ui::testing::advance(1);
    }
    ui::testing::advance(5);
    page.reset();
    nav.reset();
    window.reset();
    host.reset();
    ui::setDefaultPageLoader(nullptr);
    platform::date::setUptime(std::nullopt);
    ui::resetScreen();
  }

  void setUpScreen(double width, double height, double statusBar = 20) {
    ui::testing::resetEnvironment(screenProfile(width, height, statusBar));
    ui::setDefaultPageLoader(termsLoader());
    platform::date::setUptime(100.0);
    host = std::make_shared<ui::ViewController>();
    window = ui::testing::showInWindow(host);
  }

  // The facade's order: configuration for the carrier and language, the number, the model, the page.
  korvanet::KQLoginCarrierConfigurationPtr configure(const korvanet::KQFCustomModel& model) {
    auto c = std::make_shared<korvanet::KQLoginCarrierConfiguration>(1, model.appLanguageType);
    c->setSecurityPhone("138****8000");
    c->setConvertedModel(model);
    return c;
  }

  // Builds the page of `model`, lets `events` watch it, presents it on the host and lets it settle.
  std::shared_ptr<korvanet::KQAuthViewController> show(const korvanet::KQFCustomModel& model,
                                                       PageEvents* events = nullptr, double settle = 1) {
    config = configure(model);
    nav = korvanet::KQAuthViewController::navigationWithCarrierConfiguration(config);
    page = std::static_pointer_cast<korvanet::KQAuthViewController>(nav->topViewController());
    if (events) events->attach(*page);
    host->presentViewController(nav, model.presentAnimated);
    ui::testing::advance(settle);
    return page;
  }

  void close() {
    host->dismissViewController(true);
    ui::testing::advance(1);
  }

  std::shared_ptr<ui::ViewController> host;
  std::shared_ptr<ui::Window> window;
  korvanet::KQLoginCarrierConfigurationPtr config;
  std::shared_ptr<korvanet::KQNavigationController> nav;
  std::shared_ptr<korvanet::KQAuthViewController> page;
};

// A frame in window coordinates.
inline ui::Rect onScreen(const ui::View& v) { return v.convertRectTo(v.bounds(), nullptr); }

}  // namespace korvanet_test
