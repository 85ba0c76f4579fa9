#include "lib/overlay_layout.hpp"

#include <algorithm>

namespace morvane::overlay_layout {

bool intersect(const Rect &a, const Rect &b) {
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width &&
         b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

Rect place_permission_bar(int overlay_width, int width, int height,
                          const std::optional<Rect> &find_bar) {
  Rect bar;
  bar.width = std::max(width, 0);
  bar.height = std::max(height, 0);
  bar.x = std::max((overlay_width - bar.width) / 2, 0);
  bar.y = 0;
  if (find_bar && intersect(bar, *find_bar))
    bar.y = find_bar->y + find_bar->height;
  return bar;
}

int page_top(const Rect &permission_bar, const std::optional<Rect> &find_bar) {
  const bool stacked = find_bar && permission_bar.height > 0 &&
                       permission_bar.y >= find_bar->y + find_bar->height && find_bar->height > 0;
  return stacked ? permission_bar.y + permission_bar.height : 0;
}

} // namespace morvane::overlay_layout
