// The tests' own readers of the .ico directory and the .icns element list.
#pragma once

#include "support.hpp"

#include <string>
#include <vector>

namespace icon_tests {

struct IcoEntry {
  std::uint8_t width, height, colours, reserved;
  std::uint16_t planes, bit_count;
  std::uint32_t bytes, offset;
  std::vector<unsigned char> image;
};

// The directory entries of a .ico file, each with the bytes it points at.
// Fails the calling test when the header or an entry is out of range.
std::vector<IcoEntry> read_ico(std::span<const unsigned char> ico);

struct IcnsEntry {
  std::string type;
  std::vector<unsigned char> data;
};

// The elements of an .icns file; fails the calling test when the lengths do
// not add up to the file.
std::vector<IcnsEntry> read_icns(std::span<const unsigned char> icns);

} // namespace icon_tests
