// Icon containers holding PNG images: the Windows .ico and the macOS .icns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvane::icons {

// One image of a container: its pixel size (square) and its PNG file.
struct IconImage {
  std::uint32_t size = 0;
  std::vector<unsigned char> png;
};

// A .ico file: the directory (one 16-byte entry per image, 32 bits per pixel,
// one plane, the width and height bytes 0 for 256) followed by the PNG images
// in directory order.
std::vector<unsigned char> write_ico(const std::vector<IconImage> &images);

// The images of a .ico file in directory order. Throws std::runtime_error when
// the directory is malformed or an entry points outside the file.
std::vector<IconImage> read_ico(std::span<const unsigned char> ico);

// One element of an .icns file: its four-character type and its PNG image.
struct IcnsElement {
  std::string type;
  std::vector<unsigned char> png;
};

// An .icns file: "icns", the file length, then each element as type, length
// (header included) and data, all lengths big-endian.
std::vector<unsigned char> write_icns(const std::vector<IcnsElement> &elements);

// The elements of an .icns file in file order. Throws std::runtime_error when
// the lengths do not add up.
std::vector<IcnsElement> read_icns(std::span<const unsigned char> icns);

} // namespace morvane::icons
