// What the three carrier adapters share: their seven page events for the facade, the host's view
// controller of the last login call, the decision a login tap takes (go on, ask the host in
// second-confirmation mode, or refuse), and closing only the page the adapter presented.
// TesselAuthPageAdapter adds the aggregator's own pages for the adapters that show them. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/TesselTypes.h"

namespace tessel {

// The page events an adapter sends the facade. Each member sends its event only when the facade's
// delegate takes it; all are set by AdapterEvents::of.
struct AdapterEvents {
  std::function<void()> logClick;                              // an agreed login tap
  std::function<void(const platform::Value&)> secondConfirm;  // {"title", "url"}: ask the host
  std::function<void()> otherLogin;
  std::function<void()> closeButton;
  std::function<void()> uncheckPrivacy;  // a login tap with the box unticked
  std::function<void(bool)> boxStatus;   // the box's new state
  std::function<void()> closeCompleted;  // the page the close dismissed is gone

  // The events of a carrier's delegate protocol D: `delegate` (the adapter's own member, read at each
  // event) and D's seven members, in the order above.
  template <class D>
  static AdapterEvents of(const std::weak_ptr<D>* delegate, std::function<void()> D::*logClick,
                          std::function<void(const platform::Value&)> D::*secondConfirm,
                          std::function<void()> D::*otherLogin, std::function<void()> D::*closeButton,
                          std::function<void()> D::*uncheckPrivacy, std::function<void(bool)> D::*boxStatus,
                          std::function<void()> D::*closeCompleted);
};

// What a login tap leads to.
enum class TapDecision {
  proceed,  // the box is ticked: hand out or fetch the token
  askHost,  // unticked in second-confirmation mode: wait for the host's answer
  refuse,   // unticked: the tap ends here
};

// Decides a login tap and sends its event: ticked sends logClick (in second-confirmation mode only
// when `logClickInSecondMode`) and proceeds; unticked in that mode sends secondConfirm with
// `secondConfirmPayload` and asks the host; unticked otherwise sends uncheckPrivacy and refuses.
TapDecision decideLoginTap(const AdapterEvents& events, bool ticked, bool secondConfirmMode,
                           bool logClickInSecondMode, const platform::Value& secondConfirmPayload);

class TesselAdapter {
 public:
  // The host's view controller of the last login call, held strongly: a host that replaces its root
  // controller after a login can still close the page presented on the old one.
  ViewControllerPtr aController;

 protected:
  TesselAdapter() = default;
  TesselAdapter(const TesselAdapter&) = delete;
  TesselAdapter& operator=(const TesselAdapter&) = delete;
  ~TesselAdapter() = default;

  // A page this adapter presented or asked to present; the only kind closeOwnPage dismisses.
  void addOwnPage(const ViewControllerPtr& page);
  // Without aController (no login call yet) nothing happens and the answer is false. Otherwise dismisses,
  // animated, the newest own page that is on screen; a presentation still queued behind another
  // transition is dismissed once it has run (or not at all when it was refused). closeCompleted is sent
  // once, always on a later turn of the main loop, after the page is gone (also when there was nothing
  // to dismiss), and the answer is true. A controller of the host, or one that another adapter
  // presented, stays where it is.
  bool closeOwnPage();
  // Locks while this adapter lives: callbacks of pages and of the main queue check it first.
  std::weak_ptr<int> lifetime() const { return alive_; }
  // A callback that runs `fn` only while this adapter lives.
  std::function<void()> whileAlive(std::function<void()> fn) const;

  AdapterEvents events_;

 private:
  std::vector<std::weak_ptr<platform::ui::ViewController>> ownPages_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <class D>
AdapterEvents AdapterEvents::of(const std::weak_ptr<D>* delegate, std::function<void()> D::*logClick,
                                std::function<void(const platform::Value&)> D::*secondConfirm,
                                std::function<void()> D::*otherLogin, std::function<void()> D::*closeButton,
                                std::function<void()> D::*uncheckPrivacy, std::function<void(bool)> D::*boxStatus,
                                std::function<void()> D::*closeCompleted) {
  auto plain = [delegate](std::function<void()> D::*m) -> std::function<void()> {
    return [delegate, m] {
      if (auto d = delegate->lock(); d && (*d).*m) ((*d).*m)();
    };
  };
  AdapterEvents e;
  e.logClick = plain(logClick);
  e.secondConfirm = [delegate, secondConfirm](const platform::Value& payload) {
    if (auto d = delegate->lock(); d && (*d).*secondConfirm) ((*d).*secondConfirm)(payload);
  };
  e.otherLogin = plain(otherLogin);
  e.closeButton = plain(closeButton);
  e.uncheckPrivacy = plain(uncheckPrivacy);
  e.boxStatus = [delegate, boxStatus](bool on) {
    if (auto d = delegate->lock(); d && (*d).*boxStatus) ((*d).*boxStatus)(on);
  };
  e.closeCompleted = plain(closeCompleted);
  return e;
}

}  // namespace tessel
