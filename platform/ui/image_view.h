// An image view: one image drawn in its bounds by the content mode.
#pragma once

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace platform::ui {

class ImageView : public View {
 public:
  ImageView();
  explicit ImageView(ImagePtr image);
  explicit ImageView(const Rect& frame);

  ImagePtr image() const { return image_; }
  void setImage(ImagePtr image) { image_ = std::move(image); }
  ImagePtr highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(ImagePtr image) { highlightedImage_ = std::move(image); }
  bool highlighted = false;

  // The image's size in points (zero without an image).
  Size sizeThatFits(Size size) const override;
  std::string describe() const override;
  std::string typeName() const override { return "ImageView"; }
  void drawContent(cairo_t* cr, RenderState& state) const override;

 private:
  ImagePtr image_, highlightedImage_;
};

}  // namespace platform::ui
