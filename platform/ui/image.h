// Images: premultiplied ARGB pixels with a scale (pixels per point). Decoded from and encoded to PNG with
// cairo; made from a colour, a gradient, or a resource bundle under resources/<Bundle>.bundle/.
// Images are immutable and shared (ImagePtr); a null ImagePtr is "no image".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace platform::ui {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

enum class ImageRenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

class Image {
 public:
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // PNG bytes; nothing for data that is not a PNG. `scale` gives pixels per point.
  static ImagePtr fromPNGData(const std::vector<std::uint8_t>& png, double scale = 1);
  // A file. When `path` names no file, "<path>@3x.png", "<path>@2x.png" and "<path>.png" are tried in
  // that order; "@2x"/"@3x" in the file's name sets the scale. Nothing when no file fits.
  static ImagePtr fromFile(const std::string& path);
  // An image of `size` points filled with `color` (scale 1 by default).
  static ImagePtr withColor(const Color& color, Size size = {1, 1}, double scale = 1);
  // An opaque image of `size` (scale 1) filled with a linear gradient through `colors`, left edge to
  // right edge, extended beyond both ends.
  static ImagePtr linearGradient(const std::vector<Color>& colors, Size size);
  // An image with no pixels (its PNG form is empty).
  static ImagePtr empty();
  // An image drawn by `draw` on a cairo context scaled to points; transparent at first.
  static ImagePtr draw(Size size, double scale, const std::function<void(cairo_t*)>& draw);

  // The image named `name` in the resource bundle `bundle` ("TesselResource"): the bundle's directory
  // joined with the name, loaded as fromFile does. Nothing for a missing name.
  static ImagePtr named(const std::string& name, const std::string& bundle);

  Size size() const;  // points
  double scale() const { return scale_; }
  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  bool isEmpty() const { return width_ == 0 || height_ == 0; }
  // The PNG form; empty for an empty image.
  std::vector<std::uint8_t> pngData() const;
  // The colour of the pixel at (x, y) in pixels (clear outside).
  Color pixel(int x, int y) const;
  // The platform's template/original rendering flag (kept, not used in drawing).
  ImageRenderingMode renderingMode() const { return mode_; }
  ImagePtr withRenderingMode(ImageRenderingMode mode) const;
  // A white (or `color`) silhouette of this image: its alpha as a mask, filled with the colour.
  ImagePtr tinted(const Color& color) const;
  // The same pixels scaled to `size` points at `scale`.
  ImagePtr resized(Size size, double scale) const;
  // The file this image came from, when it came from one (for dumps and tests).
  const std::string& sourceName() const { return source_; }

  // The cairo surface (owned by the image; valid while it lives).
  cairo_surface_t* surface() const { return surface_; }
  // Takes ownership of an image surface.
  static ImagePtr fromSurface(cairo_surface_t* surface, double scale, std::string source = {});

 private:
  Image() = default;
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0, height_ = 0;
  double scale_ = 1;
  ImageRenderingMode mode_ = ImageRenderingMode::Automatic;
  std::string source_;
};

// The directory of the resource bundle `bundle`: "<root>/<bundle>.bundle", root = the environment variable
// TESSEL_RESOURCE_ROOT when set, else the project's resources/ directory. Empty when it does not exist.
std::string resourceBundlePath(const std::string& bundle);

}  // namespace platform::ui
