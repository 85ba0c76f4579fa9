#include "lib/window_sight.hpp"

#include <algorithm>
#include <vector>

namespace morvane::sight {

bool seen(const WindowState &state) {
  if (state.minimised || state.suspended || state.covered)
    return false;
  if (state.workspace && state.shown_workspace && *state.workspace != every_workspace &&
      *state.workspace != *state.shown_workspace)
    return false;
  return true;
}

namespace {

// The edges of the boxes inside [low, high], with both ends, in order.
template <class Edges>
std::vector<long> cuts(long low, long high, std::span<const Box> boxes, Edges edges) {
  std::vector<long> out{low, high};
  for (const Box &b : boxes) {
    const auto [from, to] = edges(b);
    for (long v : {from, to})
      if (v > low && v < high)
        out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

} // namespace

bool covered(const Box &window, std::span<const Box> above) {
  if (window.width <= 0 || window.height <= 0)
    return false;
  // The window's box cut along every edge of the boxes above into cells, each
  // of which lies wholly inside or wholly outside each box: covered when
  // every cell lies inside one of them. Coordinates are widened so that no
  // sum overflows.
  const auto xs = cuts(window.x, long(window.x) + window.width, above, [](const Box &b) {
    return std::pair<long, long>{b.x, long(b.x) + b.width};
  });
  const auto ys = cuts(window.y, long(window.y) + window.height, above, [](const Box &b) {
    return std::pair<long, long>{b.y, long(b.y) + b.height};
  });
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      const bool inside = std::any_of(above.begin(), above.end(), [&](const Box &b) {
        return b.width > 0 && b.height > 0 && b.x <= xs[i] && long(b.x) + b.width >= xs[i + 1] &&
               b.y <= ys[j] && long(b.y) + b.height >= ys[j + 1];
      });
      if (!inside)
        return false;
    }
  }
  return true;
}

} // namespace morvane::sight
