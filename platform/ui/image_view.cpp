/*
 * Draws one image into the view's bounds by the content mode and reports that image's size as the
 * fitting size. Every constructor turns user interaction off.
 */
#include "platform/ui/image_view.h"

#include "platform/ui/render.h"

namespace platform::ui {

ImageView::ImageView() { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : image_(std::move(image)) {
  setUserInteractionEnabled(false);
  // Without an image the frame stays as the base class left it.
  if (image_) setFrame(Rect(Point{0, 0}, image_->size()));
}

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{0, 0}; }

std::string ImageView::describe() const {
  std::string s = View::describe();
  if (image_) s += " image=" + (image_->sourceName().empty() ? toString(image_->size()) : image_->sourceName());
  return s;
}

void ImageView::drawContent(cairo_t* cr, RenderState& state) const {
  // The highlighted image is used only when the flag is set and one exists; otherwise the normal
  // image stays.
  ImagePtr img = highlighted && highlightedImage_ ? highlightedImage_ : image_;
  if (img) drawImage(cr, *img, bounds(), static_cast<int>(contentMode()), 1);
}

}  // namespace platform::ui
