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
#include <cstdlib>
#include <random>

namespace icon_tests {
namespace {

const std::filesystem::path icons_dir = MORVANE_SOURCE_DIR "/icons";

// --- The files in icons/ are what morvane-icons draws -----------------------
//
// Another cairo, pixman or zlib (another release of the system) draws the
// same artwork with edges shaded a little differently and compresses it into
// other bytes, so the files are compared as pictures: every image in the same
// place with the same size, and the same pixels but for a small difference
// per channel, which only a few pixels may exceed. A change of the drawing
// (a colour, a line moved by a pixel) differs far more than that.

// How far two pictures of one size are apart.
struct PixelDifference {
  std::size_t beyond_tolerance = 0; // pixels with a channel off by more than the tolerance
  int largest = 0;                  // the largest difference of a channel
};

// Off by at most this much (of 255) in each channel, a pixel counts as the same.
constexpr int channel_tolerance = 8;

PixelDifference compare_pixels(const Rgba &a, const Rgba &b) {
  PixelDifference d;
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
    d.beyond_tolerance = std::max(a.pixels.size(), b.pixels.size()) / 4 + 1;
    d.largest = 255;
    return d;
  }
  for (std::size_t p = 0; p + 3 < a.pixels.size(); p += 4) {
    int pixel = 0;
    for (std::size_t c = p; c < p + 4; ++c)
      pixel = std::max(pixel, std::abs(int(a.pixels[c]) - int(b.pixels[c])));
    d.largest = std::max(d.largest, pixel);
    d.beyond_tolerance += pixel > channel_tolerance;
  }
  return d;
}

// Whether two pictures show the same drawing: the same size, and at most one
// pixel in 200 (at least one) beyond the tolerance.
bool same_drawing(const Rgba &a, const Rgba &b) {
  const std::size_t pixels = std::size_t{a.width} * a.height;
  return a.width == b.width && a.height == b.height &&
         compare_pixels(a, b).beyond_tolerance <= std::max<std::size_t>(1, pixels / 200);
}

// The images in an icon file, in file order, each with its place ("ic07",
// "entry 2", or the file name for a PNG file).
std::vector<std::pair<std::string, std::vector<unsigned char>>>
images_in(const std::string &name, const std::vector<unsigned char> &bytes) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> out;
  if (name.ends_with(".ico")) {
    int i = 0;
    for (auto &entry : read_ico(bytes))
      out.emplace_back("entry " + std::to_string(++i), std::move(entry.image));
  } else if (name.ends_with(".icns")) {
    for (auto &element : read_icns(bytes))
      out.emplace_back(element.type, std::move(element.data));
  } else {
    out.emplace_back(name, bytes);
  }
  return out;
}

class CheckedIn : public testing::TestWithParam<const char *> {};

TEST_P(CheckedIn, ShowsWhatTheRendererDraws) {
  static const auto rendered = morvane::icons::render_icon_files();
  const auto it = std::find_if(rendered.begin(), rendered.end(),
                               [](const auto &file) { return file.name == GetParam(); });
  ASSERT_NE(it, rendered.end()) << "the renderer does not write " << GetParam();
  const std::string out_of_date = std::string(GetParam()) +
                                  " is out of date: build the target morvane_icons_update and "
                                  "commit icons/";
  const auto drawn = images_in(it->name, it->bytes);
  const auto checked_in = images_in(it->name, read_bytes(icons_dir / GetParam()));
  ASSERT_EQ(checked_in.size(), drawn.size()) << out_of_date;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(drawn[i].first);
    EXPECT_EQ(checked_in[i].first, drawn[i].first) << out_of_date;
    const Rgba want = decode_png(drawn[i].second);
    const Rgba got = decode_png(checked_in[i].second);
    const PixelDifference d = compare_pixels(got, want);
    EXPECT_TRUE(same_drawing(got, want))
        << out_of_date << " (" << got.width << "x" << got.height << " against " << want.width << "x"
        << want.height << ", " << d.beyond_tolerance << " pixels off by more than "
        << channel_tolerance << ", at most " << d.largest << ")";
  }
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

// The comparison lets another renderer's shading pass and a change of the
// drawing fail: the artwork against itself altered.
TEST(CheckedInComparison, PassesShadingAndFailsAChangedDrawing) {
  const Rgba artwork = decode_png(read_bytes(icons_dir / "128x128.png"));
  ASSERT_EQ(artwork.width, 128u);
  auto altered = [&artwork](auto change) {
    Rgba out = artwork;
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x)
        change(out, x, y, out.pixels.data() + (std::size_t{y} * out.width + x) * 4);
    return out;
  };
  auto nudge = [](unsigned char &c, int by) {
    c = static_cast<unsigned char>(std::clamp(c + by, 0, 255));
  };
  const struct {
    const char *name;
    Rgba image;
    bool same;
  } cases[] = {
      {"the same pixels", artwork, true},
      {"every channel off by the tolerance",
       altered([&](Rgba &, std::uint32_t x, std::uint32_t y, unsigned char *p) {
         for (int c = 0; c < 4; ++c)
           nudge(p[c], (x + y + c) % 2 ? channel_tolerance : -channel_tolerance);
       }),
       true},
      {"edges shaded differently in a few pixels",
       altered([&](Rgba &, std::uint32_t x, std::uint32_t y, unsigned char *p) {
         if (x == 40 && y < 40)
           nudge(p[3], 60);
       }),
       true},
      {"the tile a little bluer",
       altered([&](Rgba &, std::uint32_t, std::uint32_t, unsigned char *p) {
         if (p[3] == 255)
           nudge(p[2], 24);
       }),
       false},
      {"the drawing moved one pixel right",
       altered([&](Rgba &out, std::uint32_t x, std::uint32_t y, unsigned char *p) {
         const unsigned char *from = artwork.at(x == 0 ? 0 : x - 1, y);
         std::copy(from, from + 4, p);
         (void)out;
       }),
       false},
      {"another size", Rgba{64, 64, std::vector<unsigned char>(64 * 64 * 4)}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(same_drawing(c.image, artwork), c.same) << c.name;
}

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
