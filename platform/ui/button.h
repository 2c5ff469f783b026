// Controls and buttons: enabled/selected/highlighted state, target actions per control event
// (std::function), and a button with a title, title colour, image and background image per state.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/label.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

namespace platform::ui {

// Control states with the platform's bits; Normal is 0.
enum ControlState : unsigned { kStateNormal = 0, kStateHighlighted = 1, kStateDisabled = 2, kStateSelected = 4 };

enum class ControlEvent : unsigned {
  TouchDown = 1u << 0, TouchUpInside = 1u << 6, TouchUpOutside = 1u << 7, ValueChanged = 1u << 12
};

class Control : public View {
 public:
  using View::View;
  using Action = std::function<void()>;

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool on) { enabled_ = on; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool on) { selected_ = on; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool on) { highlighted_ = on; }
  // kStateNormal, or the bits of disabled/selected/highlighted that are on.
  unsigned state() const;

  // Adds an action for `event`; returns an id for removeAction. Actions run in the order added.
  int addAction(ControlEvent event, Action action);
  void removeAction(int id);
  void removeAllActions();
  std::size_t actionCount(ControlEvent event) const;
  // Runs the actions of `event` (what a touch does; a disabled control sends nothing when touched, but
  // sendActions itself always sends).
  void sendActions(ControlEvent event);
  // A full tap as the platform delivers it: touch down (highlighted), touch up inside (unhighlighted,
  // actions run). Nothing when the control is disabled, hidden or not interactive.
  void tap();

  bool pointInside(Point point) const override;
  std::string typeName() const override { return "Control"; }

 private:
  struct Entry {
    int id;
    ControlEvent event;
    Action action;
  };
  std::vector<Entry> actions_;
  int nextId_ = 1;
  bool enabled_ = true, selected_ = false, highlighted_ = false;
};

enum class ButtonType : int { Custom = 0, System = 1 };

class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::Custom);
  explicit Button(const Rect& frame, ButtonType type = ButtonType::Custom);
  static std::shared_ptr<Button> withType(ButtonType type) { return std::make_shared<Button>(type); }

  ButtonType buttonType() const { return type_; }

  // Per-state values. A state without its own value shows the normal state's (the platform's fallback);
  // a combined state (selected | highlighted) falls back to selected, then normal.
  void setTitle(std::optional<std::string> title, unsigned state = kStateNormal);
  void setAttributedTitle(std::optional<AttributedString> title, unsigned state = kStateNormal);
  void setTitleColor(std::optional<Color> color, unsigned state = kStateNormal);
  void setImage(ImagePtr image, unsigned state = kStateNormal);
  void setBackgroundImage(ImagePtr image, unsigned state = kStateNormal);
  std::optional<std::string> titleForState(unsigned state) const;
  std::optional<AttributedString> attributedTitleForState(unsigned state) const;
  std::optional<Color> titleColorForState(unsigned state) const;
  ImagePtr imageForState(unsigned state) const;
  ImagePtr backgroundImageForState(unsigned state) const;

  // What the button shows in its current state.
  std::optional<std::string> currentTitle() const;
  std::optional<AttributedString> currentAttributedTitle() const;
  Color currentTitleColor() const;
  ImagePtr currentImage() const;
  ImagePtr currentBackgroundImage() const;

  // The title label (font, alignment) and the image view (content mode) of the button.
  Label& titleLabel() { return *titleLabel_; }
  const Label& titleLabel() const { return *titleLabel_; }
  ImageView& imageView() { return *imageView_; }
  const ImageView& imageView() const { return *imageView_; }
  EdgeInsets contentEdgeInsets;
  EdgeInsets titleEdgeInsets;
  EdgeInsets imageEdgeInsets;
  // Extra hit area: the bounds grown by these insets (negative values grow) count as inside.
  EdgeInsets hitTestEdgeInsets;
  bool adjustsImageWhenHighlighted = true;

  Size sizeThatFits(Size size) const override;
  bool pointInside(Point point) const override;
  std::string describe() const override;
  std::string typeName() const override { return "Button"; }
  void drawContent(cairo_t* cr, RenderState& state) const override;

  // Where the image and the title sit in the bounds in the current state.
  Rect imageRect() const;
  Rect titleRect() const;

 private:
  template <typename T>
  static const T* lookup(const std::map<unsigned, T>& m, unsigned state);
  ButtonType type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, AttributedString> attributedTitles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, ImagePtr> images_;
  std::map<unsigned, ImagePtr> backgroundImages_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
};

}  // namespace platform::ui
