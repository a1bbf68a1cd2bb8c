#pragma once
// The launcher's rounded outline as X rectangles.
#include <vector>

namespace tidemark::x11_shell {

struct Rect {
  int x, y, width, height;
};

// The rounded rectangle from (0,0) to (right,bottom), exclusive, with corner
// ellipses of the given width and height: one rectangle per row inside the
// corners and one for the straight middle, ordered top to bottom (YX-banded).
std::vector<Rect> rounded_rect(int right, int bottom, int ellipse);

}  // namespace tidemark::x11_shell
