#include "platform/x11/shape.h"

#include <algorithm>
#include <cmath>

namespace tidemark::x11_shell {

std::vector<Rect> rounded_rect(int right, int bottom, int ellipse) {
  std::vector<Rect> out;
  if (right <= 0 || bottom <= 0) return out;
  const double r = std::clamp(ellipse, 0, std::min(right, bottom)) / 2.0;
  const int corner_rows = static_cast<int>(std::ceil(r));
  auto row_inset = [&](int y) {
    // Distance from the nearer edge row to this row's pixel centre.
    const double dy = r - (y + 0.5);
    if (dy <= 0) return 0;
    return static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
  };
  for (int y = 0; y < corner_rows && y < bottom; ++y) {
    const int inset = row_inset(y);
    if (right - 2 * inset > 0) out.push_back({inset, y, right - 2 * inset, 1});
  }
  const int middle = bottom - 2 * corner_rows;
  if (middle > 0) out.push_back({0, corner_rows, right, middle});
  for (int y = std::max(corner_rows, bottom - corner_rows); y < bottom; ++y) {
    const int inset = row_inset(bottom - 1 - y);
    if (right - 2 * inset > 0) out.push_back({inset, y, right - 2 * inset, 1});
  }
  return out;
}

}  // namespace tidemark::x11_shell
