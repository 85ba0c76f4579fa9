// The default window icon's pixels: the first image of icons/icon.ico (32 x 32)
// decoded to straight RGBA, four bytes a pixel, rows top to bottom. The build
// generates the definition from that file, so the two never drift apart.
#pragma once

namespace morvane {

extern const unsigned char default_window_icon_rgba[4096];

} // namespace morvane
