#include "containers.hpp"

#include <gtest/gtest.h>

namespace icon_tests {

std::vector<IcoEntry> read_ico(std::span<const unsigned char> ico) {
  std::vector<IcoEntry> entries;
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) {
    ADD_FAILURE() << "not an icon file";
    return entries;
  }
  const std::size_t count = le16(ico, 4);
  if (ico.size() < 6 + 16 * count) {
    ADD_FAILURE() << "truncated icon directory";
    return entries;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    IcoEntry e{ico[at],           ico[at + 1],        ico[at + 2],
               ico[at + 3],       le16(ico, at + 4),  le16(ico, at + 6),
               le32(ico, at + 8), le32(ico, at + 12), {}};
    if (e.offset > ico.size() || ico.size() - e.offset < e.bytes) {
      ADD_FAILURE() << "icon entry " << i + 1 << " points outside the file";
      return {};
    }
    e.image.assign(ico.begin() + e.offset, ico.begin() + e.offset + e.bytes);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<IcnsEntry> read_icns(std::span<const unsigned char> icns) {
  std::vector<IcnsEntry> entries;
  if (icns.size() < 8 || std::string(icns.begin(), icns.begin() + 4) != "icns" ||
      be32(icns, 4) != icns.size()) {
    ADD_FAILURE() << "bad icns header or length";
    return entries;
  }
  for (std::size_t at = 8; at < icns.size();) {
    const std::size_t length = icns.size() - at >= 8 ? be32(icns, at + 4) : 0;
    if (length < 8 || icns.size() - at < length) {
      ADD_FAILURE() << "icns element at " << at << " has a bad length";
      return {};
    }
    entries.push_back(
        {std::string(icns.begin() + at, icns.begin() + at + 4),
         std::vector<unsigned char>(icns.begin() + at + 8, icns.begin() + at + length)});
    at += length;
  }
  return entries;
}

} // namespace icon_tests
