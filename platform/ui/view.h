// The headless view tree: views with frames, subviews, tags, colours and a layer; tap recognisers, hit
// testing and the responder chain. Views are shared objects (std::shared_ptr); a view keeps its subviews
// and knows its superview weakly. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

class View;
class ViewController;
struct RenderState;
class Window;
using ViewPtr = std::shared_ptr<View>;

// --- Responder chain -------------------------------------------------------------------------------
class Responder {
 public:
  virtual ~Responder() = default;
  // The next responder: a view controller's root view answers its controller; other views their
  // superview; a controller the superview of its view (or its presenting controller); a window nothing.
  virtual Responder* nextResponder() const = 0;
  virtual bool canBecomeFirstResponder() const { return false; }
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;
  // Sends `event` up the chain: the first responder whose respond() answers true ends it. Returns true
  // when someone handled it. (The platform's way for views to raise events to their page controller.)
  bool sendEventUpChain(const std::string& event, const Value& data);
  // Override to handle chain events; the default passes them on (answers false).
  virtual bool respond(const std::string& /*event*/, const Value& /*data*/) { return false; }
};

// --- Layer -------------------------------------------------------------------------------------------
// Which corners a corner radius or mask rounds (the platform's rect-corner bits).
enum CornerMask : unsigned {
  kCornerTopLeft = 1, kCornerTopRight = 2, kCornerBottomLeft = 4, kCornerBottomRight = 8, kCornerAll = 15
};

// A mask from a shape layer: only the inside of a rounded rectangle in the layer's coordinates shows.
struct ShapeMask {
  Rect frame;           // the mask layer's frame in the masked layer
  Rect path;            // the rounded rectangle, in the mask layer's coordinates
  unsigned corners = kCornerAll;
  Size cornerRadii;     // radius in both directions
};

// A running layer animation of a key path ("position", "opacity"...), kept while it runs.
struct LayerAnimation {
  std::string keyPath;
  Value fromValue, toValue;
  double duration = 0.25;
  double repeatCount = 1;
  bool autoreverses = false;
};

class Layer {
 public:
  ImagePtr contents;                     // drawn over the background, filling the bounds
  double cornerRadius = 0;
  unsigned maskedCorners = kCornerAll;   // corners the cornerRadius rounds
  bool masksToBounds = false;
  double borderWidth = 0;
  Color borderColor = Color::black();
  std::optional<Color> backgroundColor;  // drawn under the view's own background colour
  std::optional<ShapeMask> mask;
  double zPosition = 0;                  // siblings with a higher value draw above

  // Adds an animation under `key` (replacing one with the same key); it runs for
  // duration × repeatCount (× 2 when autoreversing) on the run loop's clock, then is removed.
  void addAnimation(const LayerAnimation& animation, const std::string& key);
  // The running animation under `key`, or nothing when none runs.
  std::optional<LayerAnimation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  void removeAnimation(const std::string& key);
  void removeAllAnimations();

 private:
  struct Running {
    LayerAnimation animation;
    double endsAt;  // seconds on the run loop's clock
  };
  mutable std::map<std::string, Running> animations_;
};

enum class ContentMode : int {
  ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Redraw = 3, Center = 4, Top = 5, Bottom = 6,
  Left = 7, Right = 8, TopLeft = 9, TopRight = 10, BottomLeft = 11, BottomRight = 12
};

// Autoresizing flags with the platform's bits (kept; the headless layout does not apply them).
enum AutoresizingMask : unsigned {
  kAutoresizingNone = 0, kFlexibleLeftMargin = 1, kFlexibleWidth = 2, kFlexibleRightMargin = 4,
  kFlexibleTopMargin = 8, kFlexibleHeight = 16, kFlexibleBottomMargin = 32
};

// --- Gesture recognisers -----------------------------------------------------------------------------
class TapGestureRecognizer {
 public:
  using Action = std::function<void(TapGestureRecognizer&)>;
  explicit TapGestureRecognizer(Action action = {}) : action_(std::move(action)) {}
  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  bool enabled = true;
  int numberOfTapsRequired = 1;
  bool cancelsTouchesInView = true;
  // The view it is attached to (null when none).
  View* view() const { return view_; }
  // The tap's location in `v`'s coordinates (in the recogniser's view when null).
  Point locationInView(const View* v) const;
  // Runs the actions as if the tap at `windowPoint` (in the root's coordinates) was recognised.
  void recognize(Point pointInRoot);

 private:
  friend class View;
  Action action_;
  std::vector<Action> actions_;
  View* view_ = nullptr;
  Point location_;  // in the root of the view's tree
};
using TapRecognizerPtr = std::shared_ptr<TapGestureRecognizer>;

// --- View ----------------------------------------------------------------------------------------------
class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  View() = default;
  explicit View(const Rect& frame);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry. Inside an animation block the setters of frame, bounds, center, alpha and background colour
  // record the new value, which takes effect when the animation ends (see animation.h).
  Rect frame() const { return frame_; }
  virtual void setFrame(const Rect& frame);
  Rect bounds() const { return Rect(boundsOrigin_, frame_.size); }
  void setBounds(const Rect& bounds);
  Point center() const { return Point{frame_.midX(), frame_.midY()}; }
  void setCenter(Point c);
  // The frame as an animation in flight shows it now (equal to frame() when nothing animates).
  Rect presentationFrame() const;
  double presentationAlpha() const;

  // Hierarchy.
  View* superview() const { return superview_; }
  ViewPtr superviewPtr() const;
  const std::vector<ViewPtr>& subviews() const { return subviews_; }
  void addSubview(const ViewPtr& view);  // moves it from its old superview; to the front
  void insertSubview(const ViewPtr& view, std::size_t index);
  void insertSubviewBelow(const ViewPtr& view, const View* sibling);
  void insertSubviewAbove(const ViewPtr& view, const View* sibling);
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  void removeFromSuperview();
  bool isDescendantOf(const View* view) const;
  // The window the view is in, or null.
  Window* window() const;
  // The topmost ancestor (the view itself when it has no superview).
  View* rootView();

  // Tags: the first view with `tag` in a depth-first search that starts with the view itself.
  long tag() const { return tag_; }
  void setTag(long tag) { tag_ = tag; }
  View* viewWithTag(long tag);
  ViewPtr viewWithTagPtr(long tag);

  // Appearance.
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  bool clipsToBounds() const { return layer_.masksToBounds; }
  void setClipsToBounds(bool clips) { layer_.masksToBounds = clips; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode) { contentMode_ = mode; }
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  std::optional<Color> tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> c) { tintColor_ = c; }
  Layer& layer() { return layer_; }
  const Layer& layer() const { return layer_; }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }

  // Interaction.
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool on) { userInteractionEnabled_ = on; }
  void addGestureRecognizer(const TapRecognizerPtr& recognizer);
  void removeGestureRecognizer(const TapGestureRecognizer* recognizer);
  const std::vector<TapRecognizerPtr>& gestureRecognizers() const { return recognizers_; }
  // The deepest visible, interactive view under `point` (in this view's coordinates), front first; null
  // when the point is outside or the view is hidden, not interactive or nearly transparent.
  virtual View* hitTest(Point point);
  virtual bool pointInside(Point point) const;
  Point convertPointTo(Point p, const View* to) const;    // null `to`: the root's coordinates
  Point convertPointFrom(Point p, const View* from) const;
  Rect convertRectTo(const Rect& r, const View* to) const;

  // Sizing and layout.
  virtual Size sizeThatFits(Size /*size*/) const { return frame_.size; }
  void sizeToFit();
  // Called by layoutIfNeeded when the view was marked; the default does nothing.
  virtual void layoutSubviews() {}
  void setNeedsLayout() { needsLayout_ = true; }
  // Lays out this view and its subtree where marked.
  void layoutIfNeeded();
  Size intrinsicContentSize() const { return sizeThatFits({0, 0}); }

  // A new view showing an image of this view as it looks now (layer contents), same frame.
  ViewPtr snapshotView(bool afterScreenUpdates = false) const;

  // Safe-area insets of the screen the view is on (set by tests or the device profile).
  EdgeInsets safeAreaInsets() const;

  // Responder chain.
  Responder* nextResponder() const override;
  // The controller whose root view this is (null otherwise).
  ViewController* viewController() const;

  // A one-line description for tree dumps ("Label frame={{...}} text=\"...\"").
  virtual std::string describe() const;
  virtual std::string typeName() const { return "View"; }

  // Hooks.
  virtual void willMoveToSuperview(View* /*newSuperview*/) {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  // Draws the view's own content (not its subviews) with cairo in its bounds; used by render().
  virtual void drawContent(cairo_t* /*cr*/, RenderState& /*state*/) const {}

 protected:
  // Applies a property value directly (used when an animation ends).
  friend class AnimationEngine;
  void applyFrame(const Rect& frame);
  void applyAlpha(double alpha) { alpha_ = alpha; }
  void applyBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }

 private:
  friend class ViewController;
  void detachFromSuperview();
  void notifyWindowChange();

  Rect frame_;
  Point boundsOrigin_;
  View* superview_ = nullptr;
  std::vector<ViewPtr> subviews_;
  long tag_ = 0;
  std::optional<Color> backgroundColor_;
  std::optional<Color> tintColor_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool opaque_ = true;
  bool userInteractionEnabled_ = true;
  bool needsLayout_ = true;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  unsigned autoresizingMask_ = 0;
  Layer layer_;
  std::string accessibilityLabel_;
  std::vector<TapRecognizerPtr> recognizers_;
  ViewController* controller_ = nullptr;  // set by the controller whose root view this is
};

// Makes a view of type T (std::make_shared with the frame).
template <typename T = View, typename... Args>
std::shared_ptr<T> make(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

}  // namespace platform::ui
