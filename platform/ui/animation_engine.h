// Inside the layer: the engine behind block animations. View setters ask it whether a value is being
// recorded by an animation block, and tell it when a value is set directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/view.h"

namespace platform::ui {

class AnimationEngine {
 public:
  enum class Property { Frame, Alpha, Background };
  struct Value_ {
    Rect frame;
    double alpha = 1;
    std::optional<Color> color;
  };

  static AnimationEngine& instance();

  // True when an animation block is recording: the value is kept for the end of the animation.
  bool record(View& view, Property p, const Value_& to);
  // A direct set: pending values of this property of this view are dropped.
  void supersede(const View* view, Property p);
  // The value an animation in flight shows now, if any.
  std::optional<Value_> presentation(const View& view, Property p) const;

  void animate(double duration, double delay, const AnimationBlock& block, AnimationCompletion completion);
  void withoutAnimation(const AnimationBlock& block);
  bool recording() const { return !recording_.empty() && recording_.back() != 0; }
  std::size_t running() const { return animations_.size(); }
  // Seconds on the run loop's clock.
  static double clockSeconds();

 private:
  struct Pending {
    std::weak_ptr<View> view;
    const View* raw;
    Property property;
    Value_ from, to;
  };
  struct Animation {
    double start, delay, duration;
    std::vector<Pending> values;
    AnimationCompletion completion;
  };
  void finish(std::uint64_t id);
  static void apply(View& v, Property p, const Value_& val);
  static Value_ current(const View& v, Property p);

  std::map<std::uint64_t, Animation> animations_;
  std::vector<std::uint64_t> recording_;  // ids being recorded; 0: a performWithoutAnimation scope
  std::uint64_t nextId_ = 1;
};

}  // namespace platform::ui
