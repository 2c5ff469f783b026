// Block animations and run-loop timers on the run loop's clock (platform::dispatch::now(), virtual in tests).
// An animation block runs at once; the values it sets on views (frame, bounds, center, alpha, background
// colour) are recorded and take effect when the animation ends, after delay + duration; the completion then
// runs on the main queue with finished = true. Meanwhile View::presentationFrame()/presentationAlpha() give
// the interpolated values. A value set directly (outside a block) or by a later animation supersedes a
// pending one for the same view and property. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/value.h"
#include "platform/ui/view.h"

namespace platform::ui {

// Animation options with the platform's bits (curves and flags are kept, timing is linear).
enum AnimationOptions : unsigned {
  kAnimationNone = 0,
  kAnimationAllowUserInteraction = 1u << 1,
  kAnimationBeginFromCurrentState = 1u << 2,
  kAnimationCurveEaseInOut = 0,
  kAnimationCurveEaseIn = 1u << 16,
  kAnimationCurveEaseOut = 2u << 16,
  kAnimationCurveLinear = 3u << 16,
};

using AnimationBlock = std::function<void()>;
using AnimationCompletion = std::function<void(bool finished)>;

// The platform's animateWithDuration:delay:options:animations:completion:. Duration and delay in seconds.
// A duration and delay of 0 apply the values at once; the completion still runs later on the main queue.
void animate(double duration, double delay, unsigned options, const AnimationBlock& animations,
             AnimationCompletion completion = {});
void animate(double duration, const AnimationBlock& animations, AnimationCompletion completion = {});
// Spring form: damping and velocity are kept, timing as above.
void animateSpring(double duration, double delay, double damping, double velocity, unsigned options,
                   const AnimationBlock& animations, AnimationCompletion completion = {});
// Runs `block` with the values applied at once even inside an animation block.
void performWithoutAnimation(const AnimationBlock& block);
// True while an animation block is being recorded.
bool isRecordingAnimation();
// Animations started and not yet ended.
std::size_t runningAnimationCount();

// --- Delayed calls and timers on the main run loop ----------------------------------------------
// A handle to cancel a delayed call; cancelling after it ran does nothing.
class DelayedCall {
 public:
  virtual ~DelayedCall() = default;
  virtual void cancel() = 0;
  virtual bool isPending() const = 0;
};
// Runs `task` once on the main queue after `seconds` on the run loop's clock.
std::shared_ptr<DelayedCall> performAfterDelay(double seconds, std::function<void()> task);

// A run-loop timer. The run loop keeps a scheduled timer alive until it fired (one-shot) or was
// invalidated; the block runs on the main queue, once or every interval.
class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
 public:
  using Block = std::function<void(RunLoopTimer&)>;
  static std::shared_ptr<RunLoopTimer> scheduled(double interval, bool repeats, Block block,
                                                 Value userInfo = nullptr);
  virtual ~RunLoopTimer() = default;
  virtual void invalidate() = 0;  // idempotent; legal inside the block
  virtual bool isValid() const = 0;
  virtual void fire() = 0;        // runs the block now (a one-shot timer is then invalidated)
  virtual const Value& userInfo() const = 0;
  virtual double timeInterval() const = 0;
};

}  // namespace platform::ui
