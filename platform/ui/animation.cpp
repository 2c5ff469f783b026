/*
 * Records the values set on views inside a block, interpolates them linearly while the animation
 * runs and applies them when it ends; delayed calls and run-loop timers use the same main queue.
 * Starting an animation stores an entry, runs the block with the entry's id on a stack, then
 * queues the finish. The entry must exist before the block runs, because record() looks it up by
 * id. From then on presentation() reads it until finish() removes it.
 */
#include "platform/ui/animation.h"

#include <algorithm>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation_engine.h"

namespace platform::ui {

namespace dispatch = platform::dispatch;

AnimationEngine& AnimationEngine::instance() {
  static AnimationEngine* e = new AnimationEngine();  // main thread only; lives as long as the process
  return *e;
}

double AnimationEngine::clockSeconds() {
  return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

// Prefers the value in flight over the view's own, so an animation that interrupts another starts
// from what is showing.
AnimationEngine::Value_ AnimationEngine::current(const View& v, Property p) {
  Value_ val;
  if (auto pres = instance().presentation(v, p)) return *pres;
  val.frame = v.frame();
  val.alpha = v.alpha();
  val.color = v.backgroundColor();
  return val;
}

void AnimationEngine::apply(View& v, Property p, const Value_& val) {
  switch (p) {
    case Property::Frame: v.applyFrame(val.frame); break;
    case Property::Alpha: v.applyAlpha(val.alpha); break;
    case Property::Background: v.applyBackgroundColor(val.color); break;
  }
}

bool AnimationEngine::record(View& view, Property p, const Value_& to) {
  // An empty stack means no block is running; 0 on top means an inner performWithoutAnimation
  // scope, which wins over an outer animation.
  if (recording_.empty() || recording_.back() == 0) return false;
  auto weak = view.weak_from_this();
  if (weak.expired()) return false;  // a view nobody shares: set at once
  // Must be read before supersede(), which deletes the pending entry this value may be
  // interpolated from.
  Value_ from = current(view, p);
  supersede(&view, p);
  auto it = animations_.find(recording_.back());
  if (it == animations_.end()) return false;
  it->second.values.push_back(Pending{weak, &view, p, from, to});
  return true;
}

// The raw pointer is compared, not dereferenced. An animation left with no values stays in the
// map, so its completion still runs on time.
void AnimationEngine::supersede(const View* view, Property p) {
  for (auto& [id, a] : animations_) {
    a.values.erase(std::remove_if(a.values.begin(), a.values.end(),
                                  [&](const Pending& x) { return x.raw == view && x.property == p; }),
                   a.values.end());
  }
}

std::optional<AnimationEngine::Value_> AnimationEngine::presentation(const View& view, Property p) const {
  double now = clockSeconds();
  // Ids grow, so walking backwards meets the newest animation first.
  for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
    const Animation& a = it->second;
    for (const Pending& x : a.values) {
      if (x.raw != &view || x.property != p) continue;
      // Progress counts from the end of the delay: start 10, delay 0.1, duration 0.4 and now 10.3
      // give 0.2 / 0.4 = 0.5, so an alpha going from 0 to 1 reads 0.5. The clamp below holds the
      // start value while the delay lasts.
      double t = a.duration <= 0 ? 1 : (now - a.start - a.delay) / a.duration;
      t = std::clamp(t, 0.0, 1.0);
      Value_ v = x.to;
      auto mix = [t](double f, double to) { return f + (to - f) * t; };
      v.frame = Rect(mix(x.from.frame.x(), x.to.frame.x()), mix(x.from.frame.y(), x.to.frame.y()),
                     mix(x.from.frame.width(), x.to.frame.width()), mix(x.from.frame.height(), x.to.frame.height()));
      v.alpha = mix(x.from.alpha, x.to.alpha);
      // Colour is not mixed; it keeps the old value until progress reaches 1.
      if (t < 1) v.color = x.from.color;
      return v;
    }
  }
  return std::nullopt;
}

void AnimationEngine::animate(double duration, double delay, const AnimationBlock& block,
                              AnimationCompletion completion) {
  if (duration < 0) duration = 0;
  if (delay < 0) delay = 0;
  // With nothing to wait for, the 0 scope makes record() return false and no entry is created.
  if (duration == 0 && delay == 0) {
    withoutAnimation(block);
    if (completion) dispatch::mainQueue().async([completion] { completion(true); });
    return;
  }
  std::uint64_t id = nextId_++;
  animations_[id] = Animation{clockSeconds(), delay, duration, {}, std::move(completion)};
  // The stack lets blocks nest: values set in an inner animate() go to the inner id, and the outer
  // one resumes after the pop.
  recording_.push_back(id);
  if (block) block();
  recording_.pop_back();
  dispatch::mainQueue().asyncAfter(dispatch::seconds(delay + duration), [id] { instance().finish(id); });
}

void AnimationEngine::withoutAnimation(const AnimationBlock& block) {
  recording_.push_back(0);
  if (block) block();
  recording_.pop_back();
}

void AnimationEngine::finish(std::uint64_t id) {
  auto it = animations_.find(id);
  if (it == animations_.end()) return;
  // Taken out of the map before anything is applied, so the completion can start new animations
  // and the running count no longer includes this one.
  Animation a = std::move(it->second);
  animations_.erase(it);
  // A view destroyed in the meantime fails to lock and is skipped.
  for (const Pending& x : a.values)
    if (auto v = x.view.lock()) apply(*v, x.property, x.to);
  if (a.completion) a.completion(true);
}

// --- public functions ------------------------------------------------------------------------------

void animate(double duration, double delay, unsigned options, const AnimationBlock& animations,
             AnimationCompletion completion) {
  AnimationEngine::instance().animate(duration, delay, animations, std::move(completion));
}

void animate(double duration, const AnimationBlock& animations, AnimationCompletion completion) {
  AnimationEngine::instance().animate(duration, 0, animations, std::move(completion));
}

void animateSpring(double duration, double delay, double, double, unsigned, const AnimationBlock& animations,
                   AnimationCompletion completion) {
  AnimationEngine::instance().animate(duration, delay, animations, std::move(completion));
}

void performWithoutAnimation(const AnimationBlock& block) { AnimationEngine::instance().withoutAnimation(block); }
bool isRecordingAnimation() { return AnimationEngine::instance().recording(); }
std::size_t runningAnimationCount() { return AnimationEngine::instance().running(); }

// --- delayed calls and timers --------------------------------------------------------------------

namespace {

// The flag is shared with the queued closure, so dropping the handle does not cancel the call.
class DelayedCallImpl : public DelayedCall {
 public:
  void cancel() override { *pending_ = false; }
  bool isPending() const override { return *pending_; }
  std::shared_ptr<bool> pending_ = std::make_shared<bool>(true);
};

class TimerImpl : public RunLoopTimer {
 public:
  TimerImpl(double interval, bool repeats, Block block, Value info)
      : interval_(interval), repeats_(repeats), block_(std::move(block)), info_(std::move(info)) {}

  // These strong references are what keep a scheduled timer alive when its creator drops the
  // pointer; invalidate() removes them.
  static std::set<std::shared_ptr<TimerImpl>>& scheduledTimers() {
    static auto* s = new std::set<std::shared_ptr<TimerImpl>>();
    return *s;
  }

  void start() {
    // Weak, because this object owns timer_ and a strong capture in its callback would form a
    // cycle.
    std::weak_ptr<TimerImpl> weak = std::static_pointer_cast<TimerImpl>(shared_from_this());
    // An interval of 0 or less is scheduled as 0.0001 seconds, while timeInterval() still returns
    // the value given.
    timer_ = dispatch::Timer::make(dispatch::mainQueue(), dispatch::seconds(interval_ > 0 ? interval_ : 0.0001),
                                   repeats_, [weak] {
                                     if (auto self = weak.lock()) self->fire();
                                   });
    scheduledTimers().insert(std::static_pointer_cast<TimerImpl>(shared_from_this()));
    timer_->start();
  }

  void invalidate() override {
    if (!valid_) return;
    valid_ = false;
    if (timer_) timer_->cancel();
    auto self = std::static_pointer_cast<TimerImpl>(shared_from_this());
    scheduledTimers().erase(self);
    // `self` may be the last reference; it is released when this call returns.
    dispatch::mainQueue().async([self] {});
  }
  bool isValid() const override { return valid_; }
  void fire() override {
    if (!valid_) return;
    // Holds the timer for the whole call, since the block may invalidate it and drop other
    // references. If the block did invalidate a one-shot, the second invalidate() below returns
    // early.
    auto keep = shared_from_this();
    if (block_) block_(*this);
    if (!repeats_) invalidate();
  }
  const Value& userInfo() const override { return info_; }
  double timeInterval() const override { return interval_; }

 private:
  double interval_;
  bool repeats_;
  Block block_;
  Value info_;
  bool valid_ = true;
  std::shared_ptr<dispatch::Timer> timer_;
};

}  // namespace

std::shared_ptr<DelayedCall> performAfterDelay(double seconds, std::function<void()> task) {
  auto call = std::make_shared<DelayedCallImpl>();
  auto flag = call->pending_;
  dispatch::mainQueue().asyncAfter(dispatch::seconds(std::max(0.0, seconds)), [flag, task = std::move(task)] {
    // The flag is cleared before the task runs, so isPending() is already false inside it and a
    // late cancel() changes nothing.
    if (!*flag) return;
    *flag = false;
    if (task) task();
  });
  return call;
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::scheduled(double interval, bool repeats, Block block, Value userInfo) {
  auto t = std::make_shared<TimerImpl>(interval, repeats, std::move(block), std::move(userInfo));
  // Kept out of the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  t->start();
  return t;
}

}  // namespace platform::ui
