/*
 * Makes images around cairo surfaces and derives new images from them, leaving the source's pixels
 * alone. Each path ends in fromSurface, which creates the Image object and takes over the surface.
 * Bundle names resolve to a path for fromFile, which reads the bytes and passes them to
 * fromPNGData, while colours, gradients and resizing run a callback through draw. A failed step
 * gives a null pointer, which the callers pass on.
 */
#include "platform/ui/image.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/resources.h"

namespace platform::ui {
namespace {

struct ReadState {
  const std::vector<std::uint8_t>* data;
  std::size_t pos;
};

// Cairo calls this repeatedly while decoding, and each call must deliver exactly the bytes asked
// for; pos carries the place from one call to the next. Data that ends early gives a read error,
// which fromPNGData sees as the surface's status.
cairo_status_t readPNG(void* closure, unsigned char* out, unsigned int length) {
  auto* s = static_cast<ReadState*>(closure);
  if (s->pos + length > s->data->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, s->data->data() + s->pos, length);
  s->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writePNG(void* closure, const unsigned char* data, unsigned int length) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
  v->insert(v->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

bool isPNG(const std::vector<std::uint8_t>& d) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return d.size() >= 8 && std::memcmp(d.data(), sig, 8) == 0;
}

double scaleFromName(const std::string& path) {
  return static_cast<double>(resources::scaleOf(path));
}

}  // namespace

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

// Owns the surface from the call on, even on failure: one in an error state is destroyed here, so
// the caller must not destroy it again. A scale of zero or less becomes 1, which keeps the
// division in size() valid.
ImagePtr Image::fromSurface(cairo_surface_t* surface, double scale, std::string source) {
  if (!surface) return nullptr;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  std::shared_ptr<Image> img(new Image());
  img->surface_ = surface;
  img->width_ = cairo_image_surface_get_width(surface);
  img->height_ = cairo_image_surface_get_height(surface);
  img->scale_ = scale > 0 ? scale : 1;
  img->source_ = std::move(source);
  return img;
}

ImagePtr Image::fromPNGData(const std::vector<std::uint8_t>& png, double scale) {
  if (!isPNG(png)) return nullptr;
  // The reader state can live on the stack because cairo reads the whole stream before the create
  // call returns.
  ReadState st{&png, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPNG, &st);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Keep one pixel format (ARGB32) so pixel reads and drawing behave alike.
  if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // A PNG without alpha decodes to another format, so it is painted onto a fresh ARGB32 surface,
    // which then replaces the decoded one.
    cairo_surface_t* a = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(a);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    s = a;
  }
  return fromSurface(s, scale);
}

ImagePtr Image::fromFile(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error code, is_regular_file answers false on a failed lookup instead of throwing.
  std::error_code ec;
  std::string chosen;
  if (!path.empty() && fs::is_regular_file(path, ec)) {
    chosen = path;
  } else {
    for (const char* suffix : {"@3x.png", "@2x.png", ".png"}) {
      std::string p = path + suffix;
      if (fs::is_regular_file(p, ec)) {
        chosen = p;
        break;
      }
    }
  }
  if (chosen.empty()) return nullptr;
  std::ifstream in(chosen, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The scale is read from the chosen name, not the requested path, since the suffix may have been
  // added above.
  auto img = fromPNGData(bytes, scaleFromName(chosen));
  if (!img) return nullptr;
  // The cast is valid because fromSurface created the object non-const, and nobody else holds it
  // yet.
  const_cast<Image&>(*img).source_ = fs::path(chosen).filename().string();
  return img;
}

ImagePtr Image::draw(Size size, double scale, const std::function<void(cairo_t*)>& fn) {
  if (scale <= 0) scale = 1;
  // Partial pixels round up: 10.2 points at scale 3 is 30.6, so 31 pixels. Subtracting 1e-9 stops
  // a product that floating point left just above a whole number from gaining a pixel.
  int w = std::max(0, static_cast<int>(std::ceil(size.width * scale - 1e-9)));
  int h = std::max(0, static_cast<int>(std::ceil(size.height * scale - 1e-9)));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (w > 0 && h > 0 && fn) {
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, scale, scale);
    fn(cr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(s);
  return fromSurface(s, scale);
}

ImagePtr Image::withColor(const Color& c, Size size, double scale) {
  return draw(size, scale, [&](cairo_t* cr) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
  });
}

ImagePtr Image::linearGradient(const std::vector<Color>& colors, Size size) {
  return draw(size, 1, [&](cairo_t* cr) {
    // The black base is what makes the result opaque when the colours are translucent.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (colors.empty()) return;
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, size.width, 0);
    if (colors.size() == 1) {
      const Color& c = colors[0];
      cairo_pattern_add_color_stop_rgba(p, 0, c.red, c.green, c.blue, c.alpha);
    } else {
      for (std::size_t i = 0; i < colors.size(); ++i) {
        const Color& c = colors[i];
        // Stops are evenly spaced: three colours land at 0, 0.5 and 1. A single colour is handled
        // apart because the divisor would be zero.
        cairo_pattern_add_color_stop_rgba(p, double(i) / double(colors.size() - 1), c.red, c.green, c.blue, c.alpha);
      }
    }
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
  });
}

ImagePtr Image::empty() { return fromSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0), 1); }

ImagePtr Image::named(const std::string& name, const std::string& bundle) {
  if (name.empty()) return nullptr;
  auto dir = resources::bundlePath(bundle, "bundle");
  if (!dir) return nullptr;
  // The name is looked up as it stands first, then with a png extension.
  auto path = resources::pathForResource(*dir, name);
  if (!path) path = resources::pathForResource(*dir, name, "png");
  if (!path) return nullptr;
  return fromFile(*path);
}

std::string resourceBundlePath(const std::string& bundle) {
  auto p = resources::bundlePath(bundle, "bundle");
  return p ? *p : std::string();
}

Size Image::size() const { return Size{width_ / scale_, height_ / scale_}; }

std::vector<std::uint8_t> Image::pngData() const {
  std::vector<std::uint8_t> out;
  if (isEmpty() || !surface_) return out;
  cairo_surface_write_to_png_stream(surface_, writePNG, &out);
  return out;
}

Color Image::pixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clear();
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  std::uint32_t px;
  // ARGB32 is a 32-bit word in native byte order, so copying it whole makes the shifts below right
  // on either endianness.
  std::memcpy(&px, data + y * stride + x * 4, 4);
  double a = ((px >> 24) & 0xFF) / 255.0;
  if (a <= 0) return Color::clear();
  // Dividing by alpha undoes premultiplication: stored red 64 with alpha 128 gives 64 / 128 = 0.5.
  // Zero alpha has returned already, so the divisor is positive.
  return Color{((px >> 16) & 0xFF) / 255.0 / a, ((px >> 8) & 0xFF) / 255.0 / a, (px & 0xFF) / 255.0 / a, a};
}

// Copies the pixels because the original may be shared; the mode is set on the copy before it is
// handed out.
ImagePtr Image::withRenderingMode(ImageRenderingMode mode) const {
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  if (width_ > 0 && height_ > 0) {
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  auto img = fromSurface(copy, scale_, source_);
  if (img) const_cast<Image&>(*img).mode_ = mode;
  return img;
}

ImagePtr Image::tinted(const Color& c) const {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  if (width_ > 0 && height_ > 0) {
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_mask_surface(cr, surface_, 0, 0);
    cairo_destroy(cr);
  }
  return fromSurface(out, scale_, source_);
}

ImagePtr Image::resized(Size size, double scale) const {
  return draw(size, scale, [&](cairo_t* cr) {
    // An empty image has a zero side, which would be a divisor below; the result stays
    // transparent.
    if (isEmpty()) return;
    // The two scalings combine: this one maps the image's points to the new size, the next its
    // pixels to points. An image 100 pixels wide at scale 2 is 50 points; resized to 25 points,
    // each pixel covers 0.5 * 0.5 = 0.25 points.
    cairo_scale(cr, size.width / this->size().width, size.height / this->size().height);
    cairo_scale(cr, 1 / scale_, 1 / scale_);
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_paint(cr);
  });
}

}  // namespace platform::ui
