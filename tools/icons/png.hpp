// Minimal PNG writer and reader for the application icons: 8-bit RGBA, not
// interlaced, written with only the IHDR, IDAT and IEND chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::icons {

// Straight (not premultiplied) RGBA pixels, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;
};

struct PngError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Encodes `image` as a PNG file holding the signature, IHDR, one IDAT and IEND.
// The output depends only on the pixels (and the zlib build), so the same
// artwork always gives the same bytes.
std::vector<unsigned char> encode_png(const Image &image);

// Decodes a PNG file of colour type 6 (RGBA), bit depth 8, not interlaced.
// Ancillary chunks are skipped; anything else throws PngError.
Image decode_png(std::span<const unsigned char> png);

// The chunk types of a PNG file in file order, after checking the signature,
// the chunk lengths and every CRC. Throws PngError on a malformed file.
std::vector<std::string> png_chunk_types(std::span<const unsigned char> png);

} // namespace morvane::icons
