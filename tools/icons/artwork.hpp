// The application icon's artwork, drawn with cairo.
#pragma once

#include "png.hpp"

#include <cstdint>

namespace morvane::icons {

// Draws the icon at `size` x `size` pixels: on a transparent canvas, a rounded
// tile in the brand blue #0277b6 with a white trace across it. The drawing is
// defined on a 256-unit grid and scaled, so every size is the same picture.
// Returns straight (un-premultiplied) RGBA.
Image render_icon(std::uint32_t size);

} // namespace morvane::icons
