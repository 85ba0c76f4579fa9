// The icon files the project ships, and the compiled-in window icon source
// derived from them.
#pragma once

#include "containers.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvane::icons {

// The image sizes of icon.ico, in directory order; the Windows icon group and
// the default window icon (its first image) come from this file.
inline constexpr std::uint32_t ico_sizes[] = {32, 16, 24, 48, 64, 256};

// The .icns elements: each type with its pixel size (the usual macOS set,
// 16 to 512 points at one and two pixels a point).
struct IcnsSlot {
  const char *type;
  std::uint32_t size;
};
inline constexpr IcnsSlot icns_slots[] = {
    {"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"ic07", 128},
    {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};

struct IconFile {
  std::string name; // relative to the icons folder
  std::vector<unsigned char> bytes;
};

// 32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.icns and icon.ico,
// all drawn from the artwork.
std::vector<IconFile> render_icon_files();

// C++ source defining morvane::default_window_icon_rgba: the first image of
// `ico` (it must be 32 x 32) decoded to straight RGBA.
std::string window_icon_source(std::span<const unsigned char> ico);

} // namespace morvane::icons
