/*
 * Writes and reads PNG files, leaving compression and CRCs to zlib. encode_png picks a filter for
 * each row, compresses the filtered rows into one block and wraps it in chunks. decode_png first
 * has png_chunk_types check the whole chunk structure, then walks the same chunks again, inflates
 * the collected data and undoes the filters. Both directions share predict, so a change to it
 * alters what is written as well as what is read.
 */
#include "png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace morvane::icons {
namespace {

constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int colour_type_rgba = 6;
// Also the distance from a byte to the same channel of the pixel on its left, which predict uses.
constexpr std::size_t bytes_per_pixel = 4;

void put_u32(std::vector<unsigned char> &out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

std::uint32_t get_u32(std::span<const unsigned char> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) << 24 | static_cast<std::uint32_t>(in[at + 1]) << 16 |
         static_cast<std::uint32_t>(in[at + 2]) << 8 | static_cast<std::uint32_t>(in[at + 3]);
}

// Writes length, type, data and CRC. `type` must have at least four characters. The length counts
// the data alone, so an empty chunk such as IEND takes 12 bytes.
void put_chunk(std::vector<unsigned char> &out, const char *type,
               std::span<const unsigned char> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the start at type_at.
  const auto crc = crc32(0, out.data() + type_at, static_cast<uInt>(4 + data.size()));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Returns whichever of left, up and up-left is nearest to left + up - up-left. Ties go to a, then
// b, then c, and the PNG format fixes that order. With a = 50, b = 60, c = 50 the estimate is 60,
// so b is returned.
unsigned char paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return static_cast<unsigned char>(a);
  if (pb <= pc)
    return static_cast<unsigned char>(b);
  return static_cast<unsigned char>(c);
}

// The predictor of filter `type` for byte `i` of a row; `prev` is the row above
// (all zeros for the first row).
unsigned char predict(int type, const unsigned char *row, const unsigned char *prev,
                      std::size_t i) {
  // The first pixel of a row has no left neighbour, so zero stands in for it.
  const int left = i >= bytes_per_pixel ? row[i - bytes_per_pixel] : 0;
  const int up = prev[i];
  const int up_left = i >= bytes_per_pixel ? prev[i - bytes_per_pixel] : 0;
  switch (type) {
  case 0:
    return 0;
  case 1:
    return static_cast<unsigned char>(left);
  case 2:
    return static_cast<unsigned char>(up);
  case 3:
    // The sum is made in int and does not wrap: 200 and 100 give 150.
    return static_cast<unsigned char>((left + up) / 2);
  case 4:
    return paeth(left, up, up_left);
  default:
    // Reached only when decoding, because the encoder tries types 0 to 4 and nothing else.
    throw PngError("PNG: unknown filter type " + std::to_string(type));
  }
}

std::vector<unsigned char> zlib_compress(const std::vector<unsigned char> &raw) {
  // Holds the buffer's capacity going into compress2 and the bytes used coming out, so the vector
  // is cut to it afterwards.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw PngError("PNG: zlib compression failed");
  out.resize(size);
  return out;
}

// Deflate makes at most 1032 bytes of each byte it reads (a 258-byte match
// coded in two bits).
constexpr std::size_t max_inflate_ratio = 1032;

// `expected` is the exact size of the filtered rows. At 16384 x 16384 that is 65537 * 16384 =
// 1073758208 bytes, so fewer than 1040463 packed bytes are refused before anything is allocated.
std::vector<unsigned char> zlib_inflate(const std::vector<unsigned char> &packed,
                                        std::size_t expected) {
  // A file that declares a huge image beside a few bytes of data is turned
  // away before the image's memory (up to a gigabyte) is taken.
  if (expected / max_inflate_ratio > packed.size())
    throw PngError("PNG: image data does not inflate to its size");
  std::vector<unsigned char> out(expected);
  uLongf size = static_cast<uLongf>(expected);
  const int rc = uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
  // Data that is too long fails in zlib for lack of room, while data that is too short ends with
  // Z_OK and a smaller size, so both tests are needed.
  if (rc != Z_OK || size != expected)
    throw PngError("PNG: image data does not inflate to its size");
  return out;
}

} // namespace

std::vector<unsigned char> encode_png(const Image &image) {
  const std::size_t stride = std::size_t{image.width} * bytes_per_pixel;
  // The row pointers below rely on this exact match to stay inside the buffer.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != stride * image.height)
    throw PngError("PNG: pixel buffer does not match the image size");

  // Each row gets the filter whose output has the smallest sum of absolute
  // values, the usual heuristic; it keeps flat artwork small.
  std::vector<unsigned char> raw;
  // Each row is stored with one extra byte in front, its filter type.
  raw.reserve((stride + 1) * image.height);
  const std::vector<unsigned char> zero_row(stride, 0);
  std::vector<unsigned char> best(stride);
  std::vector<unsigned char> trial(stride);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const unsigned char *row = image.rgba.data() + y * stride;
    const unsigned char *prev = y == 0 ? zero_row.data() : row - stride;
    // Starts at the largest value so that the first filter tried replaces it and fills `best`.
    unsigned long best_cost = ~0UL;
    int best_type = 0;
    for (int type = 0; type <= 4; ++type) {
      unsigned long cost = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        // The difference wraps modulo 256 and the decoder's addition wraps back: 5 - 250 is stored
        // as 11, and 250 + 11 gives 5 again.
        trial[i] = static_cast<unsigned char>(row[i] - predict(type, row, prev, i));
        // Reads the byte as signed, so 255 counts as a difference of 1 and not as a large one.
        cost += static_cast<unsigned long>(std::abs(static_cast<signed char>(trial[i])));
      }
      // The strict comparison keeps the lower filter type on a tie. Swapping avoids a copy, and
      // the old contents left in `trial` are overwritten by the next filter.
      if (cost < best_cost) {
        best_cost = cost;
        best_type = type;
        best.swap(trial);
      }
    }
    raw.push_back(static_cast<unsigned char>(best_type));
    raw.insert(raw.end(), best.begin(), best.end());
  }

  std::vector<unsigned char> out(signature.begin(), signature.end());
  std::vector<unsigned char> ihdr;
  put_u32(ihdr, image.width);
  put_u32(ihdr, image.height);
  ihdr.insert(ihdr.end(),
              {8, colour_type_rgba, 0, 0, 0}); // depth, colour, deflate, filter, no interlace
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", zlib_compress(raw));
  put_chunk(out, "IEND", {});
  return out;
}

// Walks the file from chunk to chunk and stops at the first IEND, which must end exactly at the
// end of the file. An empty chunk list, a missing IEND and trailing bytes all throw.
std::vector<std::string> png_chunk_types(std::span<const unsigned char> png) {
  if (png.size() < signature.size() || !std::equal(signature.begin(), signature.end(), png.begin()))
    throw PngError("PNG: bad signature");
  std::vector<std::string> types;
  std::size_t at = signature.size();
  while (at < png.size()) {
    // Length, type and CRC take 4 bytes each, so a chunk needs at least 12. Testing this first
    // also keeps the subtraction below from wrapping.
    if (png.size() - at < 12)
      throw PngError("PNG: truncated chunk header");
    const std::size_t length = get_u32(png, at);
    if (png.size() - at - 12 < length)
      throw PngError("PNG: chunk runs past the end of the file");
    const auto crc = crc32(0, png.data() + at + 4, static_cast<uInt>(4 + length));
    if (get_u32(png, at + 8 + length) != static_cast<std::uint32_t>(crc))
      throw PngError("PNG: chunk CRC mismatch");
    types.emplace_back(reinterpret_cast<const char *>(png.data() + at + 4), 4);
    at += 12 + length;
    if (types.back() == "IEND")
      break;
  }
  if (types.empty() || types.back() != "IEND")
    throw PngError("PNG: no IEND chunk");
  if (at != png.size())
    throw PngError("PNG: data after IEND");
  return types;
}

Image decode_png(std::span<const unsigned char> png) {
  // Must run before anything else: the loop below uses the chunk lengths without checking them
  // again.
  const auto types = png_chunk_types(png);
  if (types.front() != "IHDR")
    throw PngError("PNG: first chunk is not IHDR");

  Image image;
  std::vector<unsigned char> packed;
  std::size_t at = signature.size();
  for (const auto &type : types) {
    const std::size_t length = get_u32(png, at);
    const auto data = png.subspan(at + 8, length);
    if (type == "IHDR") {
      // Guards the fixed positions read from `data` below, the last of which is 12.
      if (length != 13)
        throw PngError("PNG: IHDR has the wrong length");
      image.width = get_u32(data, 0);
      image.height = get_u32(data, 4);
      if (data[8] != 8 || data[9] != colour_type_rgba || data[10] != 0 || data[11] != 0 ||
          data[12] != 0)
        throw PngError("PNG: only 8-bit RGBA, not interlaced, is supported");
      // The upper limit also bounds the sizes computed after the loop to about a gigabyte each.
      if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384)
        throw PngError("PNG: unsupported image size");
    } else if (type == "IDAT") {
      // The compressed stream may be split over several IDAT chunks, so the pieces are joined
      // before inflating.
      packed.insert(packed.end(), data.begin(), data.end());
    } else if (type != "IEND" && (type[0] & 0x20) == 0) {
      // A clear 0x20 bit means an upper-case first letter, which marks a chunk the reader must
      // understand. PLTE is therefore refused, while tEXt is passed over.
      throw PngError("PNG: unknown critical chunk " + type);
    }
    at += 12 + length;
  }

  const std::size_t stride = std::size_t{image.width} * bytes_per_pixel;
  const auto raw = zlib_inflate(packed, (stride + 1) * image.height);
  image.rgba.resize(stride * image.height);
  const std::vector<unsigned char> zero_row(stride, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // in[0] is the row's filter type and its pixel bytes start at in[1].
    const unsigned char *in = raw.data() + y * (stride + 1);
    unsigned char *row = image.rgba.data() + y * stride;
    const unsigned char *prev = y == 0 ? zero_row.data() : row - stride;
    // Has to run left to right, and the rows top to bottom, because predict reads bytes of `row`
    // and `prev` that were decoded earlier.
    for (std::size_t i = 0; i < stride; ++i)
      row[i] = static_cast<unsigned char>(in[1 + i] + predict(in[0], row, prev, i));
  }
  return image;
}

} // namespace morvane::icons
