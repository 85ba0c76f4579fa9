/*
 * Packs PNG images into .ico and .icns byte buffers and takes them apart again. The writers append
 * fields through the put_ helpers, little-endian for .ico and big-endian for .icns; the readers
 * check sizes first and then use the matching load helpers. The PNG bytes are copied as they are
 * and never decoded here.
 */
#include "containers.hpp"

#include <stdexcept>

namespace morvane::icons {
namespace {

// Keeps the low 16 bits of the value; put_le32 relies on this to write its two halves, low half
// first.
void put_le16(std::vector<unsigned char> &out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put_le32(std::vector<unsigned char> &out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

void put_be32(std::vector<unsigned char> &out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

// Does no bounds check, like the other two load helpers: the caller must know that the bytes from
// `at` on exist.
std::uint32_t le16(std::span<const unsigned char> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at] | in[at + 1] << 8);
}

std::uint32_t le32(std::span<const unsigned char> in, std::size_t at) {
  return le16(in, at) | le16(in, at + 2) << 16;
}

std::uint32_t be32(std::span<const unsigned char> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) << 24 | static_cast<std::uint32_t>(in[at + 1]) << 16 |
         static_cast<std::uint32_t>(in[at + 2]) << 8 | static_cast<std::uint32_t>(in[at + 3]);
}

constexpr std::size_t ico_header_size = 6;
constexpr std::size_t ico_entry_size = 16;

} // namespace

std::vector<unsigned char> write_ico(const std::vector<IconImage> &images) {
  std::vector<unsigned char> out;
  put_le16(out, 0); // reserved
  put_le16(out, 1); // type: icon
  put_le16(out, static_cast<std::uint32_t>(images.size()));
  // The first image starts right after the directory, so six images give 6 + 6 * 16 = 102.
  auto offset = static_cast<std::uint32_t>(ico_header_size + ico_entry_size * images.size());
  for (const auto &image : images) {
    // Zero must be refused because a stored 0 stands for 256 and would read back as that size.
    if (image.size == 0 || image.size > 256)
      throw std::invalid_argument("ico: image size must be 1 to 256");
    const auto side = static_cast<unsigned char>(image.size == 256 ? 0 : image.size);
    out.insert(out.end(), {side, side, 0, 0}); // width, height, colour count, reserved
    put_le16(out, 1);                          // planes
    put_le16(out, 32);                         // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(image.png.size()));
    put_le32(out, offset);
    // Holds only while the loop below appends the images in this same order. Two images of 100 and
    // 50 bytes start at 38 and 138.
    offset += static_cast<std::uint32_t>(image.png.size());
  }
  for (const auto &image : images)
    out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

std::vector<IconImage> read_ico(std::span<const unsigned char> ico) {
  // The length test comes first, so the two loads after it stay inside the buffer.
  if (ico.size() < ico_header_size || le16(ico, 0) != 0 || le16(ico, 2) != 1)
    throw std::runtime_error("ico: not an icon file");
  const std::size_t count = le16(ico, 4);
  if (ico.size() < ico_header_size + count * ico_entry_size)
    throw std::runtime_error("ico: truncated directory");
  std::vector<IconImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ico_header_size + i * ico_entry_size;
    const std::size_t bytes = le32(ico, entry + 8);
    const std::size_t offset = le32(ico, entry + 12);
    // Compares against the bytes left after the offset, so that offset + bytes cannot wrap where
    // size_t is 32 bits. In a 100-byte file, offset 90 with 20 bytes fails because only 10 remain.
    if (offset > ico.size() || ico.size() - offset < bytes)
      throw std::runtime_error("ico: image " + std::to_string(i + 1) + " lies outside the file");
    IconImage image;
    image.size = ico[entry] == 0 ? 256 : ico[entry];
    image.png.assign(ico.begin() + static_cast<std::ptrdiff_t>(offset),
                     ico.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<unsigned char> write_icns(const std::vector<IcnsElement> &elements) {
  std::vector<unsigned char> body;
  for (const auto &element : elements) {
    // The reader takes exactly four bytes as the type, so any other length would shift the fields
    // after it.
    if (element.type.size() != 4)
      throw std::invalid_argument("icns: element type must be 4 bytes");
    body.insert(body.end(), element.type.begin(), element.type.end());
    // The length counts the 8 header bytes as well: a 100-byte PNG is stored with 108.
    put_be32(body, static_cast<std::uint32_t>(8 + element.png.size()));
    body.insert(body.end(), element.png.begin(), element.png.end());
  }
  std::vector<unsigned char> out{'i', 'c', 'n', 's'};
  // The file length comes before the elements, which is why the body is built first.
  put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<IcnsElement> read_icns(std::span<const unsigned char> icns) {
  if (icns.size() < 8 || std::string(icns.begin(), icns.begin() + 4) != "icns" ||
      be32(icns, 4) != icns.size())
    throw std::runtime_error("icns: bad header or file length");
  std::vector<IcnsElement> elements;
  std::size_t at = 8;
  while (at < icns.size()) {
    if (icns.size() - at < 8)
      throw std::runtime_error("icns: truncated element header");
    const std::size_t length = be32(icns, at + 4);
    // A length below 8 could not even hold the header. Zero would leave `at` where it is and loop
    // forever, and smaller values would put the end of the data range before its start.
    if (length < 8 || icns.size() - at < length)
      throw std::runtime_error("icns: element length out of range");
    const auto start = icns.begin() + static_cast<std::ptrdiff_t>(at);
    elements.push_back(
        {std::string(start, start + 4),
         std::vector<unsigned char>(start + 8, start + static_cast<std::ptrdiff_t>(length))});
    at += length;
  }
  return elements;
}

} // namespace morvane::icons
