// The checked-in icon files against the renderer, their containers' layout,
// the compiled-in window icon, and the renderer's PNG codec.

#include "containers.hpp"
#include "support.hpp"

#include "icon/window_icon_data.hpp"
#include "icon_set.hpp"
#include "png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

namespace icon_tests {
namespace {

const std::filesystem::path icons_dir = MORVANE_SOURCE_DIR "/icons";

// --- The files in icons/ are what morvane-icons draws -----------------------

class CheckedIn : public testing::TestWithParam<const char *> {};

TEST_P(CheckedIn, MatchesWhatTheRendererDraws) {
  static const auto rendered = morvane::icons::render_icon_files();
  const auto it = std::find_if(rendered.begin(), rendered.end(),
                               [](const auto &file) { return file.name == GetParam(); });
  ASSERT_NE(it, rendered.end()) << "the renderer does not write " << GetParam();
  EXPECT_TRUE(read_bytes(icons_dir / GetParam()) == it->bytes)
      << GetParam() << " is out of date: build the target morvane_icons_update and commit icons/";
}

INSTANTIATE_TEST_SUITE_P(Icons, CheckedIn,
                         testing::Values("32x32.png", "128x128.png", "128x128@2x.png", "icon.icns",
                                         "icon.ico"),
                         [](const testing::TestParamInfo<const char *> &row) {
                           std::string name = row.param;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// --- Container layouts ----------------------------------------------------------

TEST(IcoFile, DirectoryListsSixPngImagesInOrder) {
  const auto ico = read_bytes(icons_dir / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  EXPECT_EQ(le16(ico, 4), 6);
  const auto entries = read_ico(ico);
  ASSERT_EQ(entries.size(), 6u);
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  std::uint32_t offset = 6 + 16 * 6;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    const auto &e = entries[i];
    EXPECT_EQ(e.width, sizes[i] % 256);
    EXPECT_EQ(e.height, sizes[i] % 256);
    EXPECT_EQ(e.colours, 0);
    EXPECT_EQ(e.reserved, 0);
    EXPECT_EQ(e.planes, 1);
    EXPECT_EQ(e.bit_count, 32);
    EXPECT_EQ(e.offset, offset) << "images follow the directory back to back";
    offset += e.bytes;
    const auto header = read_png_header(e.image);
    EXPECT_EQ(header.width, sizes[i]);
    EXPECT_EQ(header.height, sizes[i]);
  }
  EXPECT_EQ(offset, ico.size()) << "nothing follows the last image";
}

TEST(IcnsFile, HoldsTheMacOsSetOfPngElements) {
  const auto elements = read_icns(read_bytes(icons_dir / "icon.icns"));
  const std::pair<std::string, std::uint32_t> expected[] = {
      {"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"ic07", 128},
      {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
  ASSERT_EQ(elements.size(), std::size(expected));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(elements[i].type, expected[i].first) << "element " << i + 1;
    EXPECT_EQ(read_png_header(elements[i].data).width, expected[i].second) << elements[i].type;
  }
}

// --- The compiled-in window icon ------------------------------------------------

TEST(WindowIconData, EqualsThe32PixelImageDecoded) {
  static_assert(sizeof morvane::default_window_icon_rgba == 4096);
  const std::vector<unsigned char> compiled(std::begin(morvane::default_window_icon_rgba),
                                            std::end(morvane::default_window_icon_rgba));
  const auto png = decode_png(read_bytes(icons_dir / "32x32.png"));
  EXPECT_EQ(png.width, 32u);
  EXPECT_EQ(png.height, 32u);
  EXPECT_TRUE(compiled == png.pixels) << "the 4096 bytes differ from icons/32x32.png decoded";
  const auto ico = read_ico(read_bytes(icons_dir / "icon.ico"));
  ASSERT_FALSE(ico.empty());
  EXPECT_TRUE(compiled == decode_png(ico.front().image).pixels)
      << "the 4096 bytes differ from the first image of icons/icon.ico decoded";
}

TEST(WindowIconSource, RefusesAnIcoWhoseFirstImageIsNot32Pixels) {
  using namespace morvane::icons;
  Image small{16, 16, std::vector<unsigned char>(16 * 16 * 4, 0x80)};
  const auto ico = write_ico({{16, encode_png(small)}});
  EXPECT_THROW(window_icon_source(ico), std::runtime_error);
}

// --- The renderer's PNG codec -----------------------------------------------------

morvane::icons::Image noise(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(7);
  morvane::icons::Image image{width, height, std::vector<unsigned char>(width * height * 4)};
  // Runs of repeated pixels between random ones, so that every filter type
  // wins on some row.
  for (std::size_t i = 0; i < image.rgba.size(); ++i)
    image.rgba[i] = i % 64 < 32 ? static_cast<unsigned char>(random()) : image.rgba[i - 4];
  return image;
}

TEST(PngCodec, RoundTripsThroughLibpngAndItsOwnDecoder) {
  using namespace morvane::icons;
  const auto artwork = icon_tests::decode_png(read_bytes(icons_dir / "32x32.png"));
  const std::pair<std::string, Image> cases[] = {
      {"noise 37x23", noise(37, 23)},
      {"noise 1x1", noise(1, 1)},
      {"artwork 32", Image{artwork.width, artwork.height, artwork.pixels}},
  };
  for (const auto &[name, image] : cases) {
    SCOPED_TRACE(name);
    const auto png = encode_png(image);
    EXPECT_EQ(read_png_header(png).chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const auto by_libpng = icon_tests::decode_png(png);
    EXPECT_EQ(by_libpng.width, image.width);
    EXPECT_TRUE(by_libpng.pixels == image.rgba) << "libpng reads other pixels";
    EXPECT_TRUE(morvane::icons::decode_png(png).rgba == image.rgba) << "own decoder disagrees";
  }
}

TEST(PngCodec, DecoderRejectsDamagedFiles) {
  using namespace morvane::icons;
  const auto good = encode_png(noise(4, 4));
  auto bad_crc = good;
  bad_crc[8 + 8 + 13] ^= 1; // the IHDR CRC
  auto truncated = good;
  truncated.resize(good.size() - 5);
  auto trailing = good;
  trailing.push_back(0);
  auto rgb = good; // colour type 2 with a matching CRC: valid PNG, not ours
  rgb[8 + 8 + 9] = 2;
  const auto crc = crc32(0, rgb.data() + 12, 17);
  for (int i = 0; i < 4; ++i)
    rgb[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
  const std::pair<std::string, std::vector<unsigned char>> cases[] = {{"bad CRC", bad_crc},
                                                                      {"truncated", truncated},
                                                                      {"data after IEND", trailing},
                                                                      {"RGB colour type", rgb}};
  for (const auto &[name, bytes] : cases)
    EXPECT_THROW(morvane::icons::decode_png(bytes), PngError) << name;
}

} // namespace
} // namespace icon_tests
