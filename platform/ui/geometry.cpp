/*
 * Prints points, sizes and rectangles as nested braces and compares rectangles component by
 * component within a tolerance.
 */
#include "platform/ui/geometry.h"

#include <cstdio>

namespace platform::ui {
namespace {
std::string num(double v) {
  char buf[64];
  // %g keeps six significant digits and drops trailing zeros: 10.50 prints as 10.5, 1234567 as
  // 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
}  // namespace

bool nearlyEqual(const Rect& a, const Rect& b, double eps) {
  return nearlyEqual(a.origin.x, b.origin.x, eps) && nearlyEqual(a.origin.y, b.origin.y, eps) &&
         nearlyEqual(a.size.width, b.size.width, eps) && nearlyEqual(a.size.height, b.size.height, eps);
}

std::string toString(const Point& p) { return "{" + num(p.x) + ", " + num(p.y) + "}"; }
std::string toString(const Size& s) { return "{" + num(s.width) + ", " + num(s.height) + "}"; }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

}  // namespace platform::ui
