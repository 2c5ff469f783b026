// A text view: attributed text with links, laid out with pango inside its text container (insets plus a
// line-fragment padding of 5 points on each side, as on the phone). A tap on a link asks the delegate
// whether to interact with the URL; the view itself opens it (Application::openURL) only when allowed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/attributed_string.h"
#include "platform/ui/view.h"

namespace platform::ui {

class TextView;

enum class TextItemInteraction : int { InvokeDefaultAction = 0, PresentActions = 1, Preview = 2 };

// The delegate; an unset member is a method the delegate does not implement.
struct TextViewDelegate {
  // Asked on a link tap; answering false keeps the view from opening the URL. Unset: the view opens it.
  std::function<bool(TextView&, const std::string& url, Range range, TextItemInteraction)> shouldInteractWithURL;
  std::function<void(TextView&)> didChangeSelection;
  std::function<void(TextView&)> didChange;
};

class TextView : public View {
 public:
  TextView();
  explicit TextView(const Rect& frame);

  std::string text() const { return text_.string(); }
  void setText(const std::string& text);  // with the view's font and colour
  const AttributedString& attributedText() const { return text_; }
  void setAttributedText(const AttributedString& text);
  const Font& font() const { return font_; }
  void setFont(const Font& f) { font_ = f; }
  std::optional<Color> textColor() const { return textColor_; }
  void setTextColor(std::optional<Color> c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }

  // Attributes laid over linked ranges when drawn (foreground colour by default system blue).
  const TextAttributes& linkTextAttributes() const { return linkAttributes_; }
  void setLinkTextAttributes(const TextAttributes& a) { linkAttributes_ = a; }

  bool editable = true;
  bool selectable = true;
  bool scrollEnabled = true;
  bool showsVerticalScrollIndicator = true;
  bool showsHorizontalScrollIndicator = true;
  EdgeInsets textContainerInset{8, 0, 8, 0};
  double lineFragmentPadding = 5;

  Range selectedRange() const { return selection_; }
  void setSelectedRange(Range r);

  // The delegate, held weakly as on the platform.
  void setDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }

  // The text as drawn: the attributed text over the view's font and colour, link attributes on links.
  AttributedString displayedText() const;
  // Width available to the text: bounds width − insets − 2 × padding.
  double textContainerWidth(double viewWidth) const;
  // Width as given; height of the laid-out text plus the vertical insets (unbounded height), rounded up.
  Size sizeThatFits(Size size) const override;
  // The UTF-16 index of the character under `point` (view coordinates), or kNotFound.
  std::size_t characterIndexAt(Point point) const;
  // The centre of the character at `index`, in view coordinates (for tapping it).
  Point pointOfCharacter(std::size_t index) const;
  // The link at `index` with its full range, when the character is linked.
  std::optional<std::pair<Range, Link>> linkAt(std::size_t index) const;
  // A tap at `point`: a link under it goes to the delegate (and may be opened); returns true when the
  // tap hit a link.
  bool tapAt(Point point);
  // A tap on the character at `index` (true when it is linked).
  bool tapCharacter(std::size_t index);

  std::string describe() const override;
  std::string typeName() const override { return "TextView"; }
  void drawContent(cairo_t* cr, RenderState& state) const override;

 private:
  AttributedString text_;
  Font font_ = Font::system(12);
  std::optional<Color> textColor_;
  TextAlignment alignment_ = TextAlignment::Natural;
  TextAttributes linkAttributes_;
  Range selection_{0, 0};
  std::weak_ptr<TextViewDelegate> delegate_;
};

class ActivityIndicatorView : public View {
 public:
  enum class Style : int { WhiteLarge = 0, White = 1, Gray = 2, Medium = 100, Large = 101 };
  explicit ActivityIndicatorView(Style style = Style::White);

  Style style() const { return style_; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped = true;
  std::optional<Color> color;

  Size sizeThatFits(Size size) const override;
  std::string describe() const override;
  std::string typeName() const override { return "ActivityIndicatorView"; }
  void drawContent(cairo_t* cr, RenderState& state) const override;

 private:
  Style style_;
  bool animating_ = false;
};

}  // namespace platform::ui
