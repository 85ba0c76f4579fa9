// Where the permission bar goes among the window's other bars: the bars lie
// over the page in one overlay, and the permission bar never covers the find
// bar (nor the find bar it), whatever the window's width and text size.
#pragma once

#include <optional>

namespace morvane::overlay_layout {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect &, const Rect &) = default;
};

// True when the two rectangles share any area.
bool intersect(const Rect &a, const Rect &b);

// The permission bar's place in an overlay `overlay_width` wide: centred at
// the top at the size the toolkit gives it (`width` by `height`, margins
// included; at the left edge when wider than the overlay); when the find bar
// (its place, margins included) shows and would share columns with it, just
// below the find bar.
Rect place_permission_bar(int overlay_width, int width, int height,
                          const std::optional<Rect> &find_bar);

// How far below the overlay's top the page begins: where the permission bar
// (placed by place_permission_bar) had to go below the find bar, the two
// stacked would hide the page's first lines, and the find matches in them, so
// the page begins below the permission bar; elsewhere (a bar alone, or both
// side by side at the top) at the top.
int page_top(const Rect &permission_bar, const std::optional<Rect> &find_bar);

} // namespace morvane::overlay_layout
