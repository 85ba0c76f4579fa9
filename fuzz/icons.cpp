// The icon tool's readers on arbitrary file contents: .ico, .icns and PNG,
// and the window icon source derived from an .ico. Each either rejects the
// file with a std::runtime_error or returns what the matching writer gives
// back unchanged:
// - an .ico's images keep their sizes and PNG bytes through write_ico and
//   read_ico again;
// - an .icns read and written again is the same file, byte for byte;
// - a decoded PNG has width x height RGBA pixels, and its pixels survive
//   encoding and decoding again;
// - the window icon source holds the 4096 bytes of a 32 x 32 RGBA image.
// PNG chunks carry CRCs, which random changes break at once; each input is
// also tried with its CRCs set right, so that the changes reach the decoder.
#include "checks.hpp"
#include "containers.hpp"
#include "icon_set.hpp"
#include "png.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void check_ico(std::span<const unsigned char> file) {
  std::vector<morvane::icons::IconImage> images;
  try {
    images = morvane::icons::read_ico(file);
  } catch (const std::runtime_error &) {
    return;
  }
  for (const auto &image : images) {
    FUZZ_CHECK(image.size >= 1 && image.size <= 256, "an .ico image is 1 to 256 pixels wide");
  }
  const std::vector<morvane::icons::IconImage> again =
      morvane::icons::read_ico(morvane::icons::write_ico(images));
  FUZZ_CHECK(again.size() == images.size(), "an .ico keeps its images through writing and reading");
  for (std::size_t i = 0; i < images.size(); ++i) {
    FUZZ_CHECK(again[i].size == images[i].size && again[i].png == images[i].png,
               "an .ico image keeps its size and bytes through writing and reading");
  }
}

void check_icns(std::span<const unsigned char> file) {
  std::vector<morvane::icons::IcnsElement> elements;
  try {
    elements = morvane::icons::read_icns(file);
  } catch (const std::runtime_error &) {
    return;
  }
  const std::vector<unsigned char> written = morvane::icons::write_icns(elements);
  FUZZ_CHECK(std::equal(written.begin(), written.end(), file.begin(), file.end()),
             "an .icns read and written again is the same file");
}

void check_png(std::span<const unsigned char> file) {
  morvane::icons::Image image;
  try {
    morvane::icons::png_chunk_types(file);
    image = morvane::icons::decode_png(file);
  } catch (const std::runtime_error &) {
    return;
  }
  FUZZ_CHECK(image.width >= 1 && image.height >= 1 &&
                 image.rgba.size() == std::size_t{image.width} * image.height * 4,
             "a decoded PNG holds width x height RGBA pixels");
  const morvane::icons::Image again = morvane::icons::decode_png(morvane::icons::encode_png(image));
  FUZZ_CHECK(again.width == image.width && again.height == image.height && again.rgba == image.rgba,
             "a decoded PNG's pixels survive encoding and decoding");
}

void check_window_icon(std::span<const unsigned char> file) {
  std::string source;
  try {
    source = morvane::icons::window_icon_source(file);
  } catch (const std::runtime_error &) {
    return;
  }
  FUZZ_CHECK(fuzz::occurrences(source, "0x") == 4096, "the window icon source holds 4096 bytes");
}

// Sets the CRC of every whole chunk of the PNG data at `at`, so that the
// fuzzer's changes reach the reader beyond its CRC check.
void repair_crcs(std::vector<unsigned char> &file, std::size_t at) {
  static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (at > file.size() || file.size() - at < sizeof signature ||
      !std::equal(std::begin(signature), std::end(signature), file.begin() + long(at))) {
    return;
  }
  at += sizeof signature;
  while (file.size() - at >= 12) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (file.size() - at - 12 < length) {
      return;
    }
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, file.data() + at + 4, static_cast<uInt>(length + 4)));
    for (int i = 0; i < 4; ++i) {
      file[at + 8 + length + std::size_t(i)] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    }
    at += 12 + length;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const unsigned char> file(data, size);
  check_ico(file);
  check_icns(file);
  check_png(file);
  check_window_icon(file);

  // Again with correct CRCs: in a PNG file, and in the first image of an .ico.
  std::vector<unsigned char> repaired(file.begin(), file.end());
  repair_crcs(repaired, 0);
  if (repaired.size() >= 22 && repaired[0] == 0 && repaired[1] == 0 && repaired[2] == 1) {
    repair_crcs(repaired, std::size_t{repaired[18]} | std::size_t{repaired[19]} << 8 |
                              std::size_t{repaired[20]} << 16 | std::size_t{repaired[21]} << 24);
  }
  if (!std::equal(repaired.begin(), repaired.end(), file.begin(), file.end())) {
    check_png(repaired);
    check_window_icon(repaired);
  }
  return 0;
}
