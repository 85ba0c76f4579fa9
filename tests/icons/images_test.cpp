// Every image the project ships (the PNG files, the images inside icon.ico and
// icon.icns) is a plain RGBA PNG of its size showing the artwork.

#include "containers.hpp"
#include "png.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <zlib.h>

namespace icon_tests {
namespace {

const std::filesystem::path icons_dir = MORVANE_SOURCE_DIR "/icons";

struct ShippedImage {
  std::string file;
  std::string part; // empty for a PNG file, else the .ico index or .icns type
  std::uint32_t size;
};

void PrintTo(const ShippedImage &image, std::ostream *out) {
  *out << image.file << (image.part.empty() ? "" : " " + image.part);
}

std::string label(const testing::TestParamInfo<ShippedImage> &info) {
  std::string name = info.param.file + (info.param.part.empty() ? "" : "_" + info.param.part);
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

std::vector<unsigned char> load(const ShippedImage &image) {
  const auto bytes = read_bytes(icons_dir / image.file);
  if (image.file.ends_with(".ico")) {
    const auto entries = read_ico(bytes);
    const auto index = std::stoul(image.part);
    if (index < 1 || index > entries.size()) {
      ADD_FAILURE() << "icon.ico has no image " << index;
      return {};
    }
    return entries[index - 1].image;
  }
  if (image.file.ends_with(".icns")) {
    for (auto &entry : read_icns(bytes))
      if (entry.type == image.part)
        return entry.data;
    ADD_FAILURE() << "icon.icns has no element " << image.part;
    return {};
  }
  return bytes;
}

class Shipped : public testing::TestWithParam<ShippedImage> {
protected:
  Rgba image() {
    auto decoded = decode_png(load(GetParam()));
    EXPECT_EQ(decoded.width, GetParam().size);
    EXPECT_EQ(decoded.height, GetParam().size);
    return decoded;
  }
};

TEST_P(Shipped, IsAnRgbaPngWithOnlyHeaderDataAndEnd) {
  const auto header = read_png_header(load(GetParam()));
  EXPECT_TRUE(header.crcs_ok);
  ASSERT_GE(header.chunk_types.size(), 3u);
  EXPECT_EQ(header.chunk_types.front(), "IHDR");
  EXPECT_EQ(header.chunk_types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < header.chunk_types.size(); ++i)
    EXPECT_EQ(header.chunk_types[i], "IDAT") << "chunk " << i;
  EXPECT_EQ(header.width, GetParam().size);
  EXPECT_EQ(header.height, GetParam().size);
  EXPECT_EQ(header.bit_depth, 8);
  EXPECT_EQ(header.colour_type, 6);
  EXPECT_EQ(header.interlace, 0);
  const auto decoded = image();
  EXPECT_EQ(decoded.pixels.size(), std::size_t{GetParam().size} * GetParam().size * 4);
}

// The artwork is defined on a 256-unit grid; these helpers find the pixel
// that holds a grid point at the image's size.
std::uint32_t pixel_of(double units, std::uint32_t size) {
  return static_cast<std::uint32_t>(std::floor(units * size / 256.0));
}

std::string rgba_text(const unsigned char *p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]);
}

TEST_P(Shipped, CornersAreTransparent) {
  const auto img = image();
  ASSERT_FALSE(img.pixels.empty());
  const std::uint32_t last = img.width - 1;
  for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}})
    EXPECT_EQ(img.at(x, y)[3], 0) << "corner (" << x << "," << y << ")";
}

TEST_P(Shipped, TileInteriorIsBrandBlue) {
  const auto img = image();
  ASSERT_FALSE(img.pixels.empty());
  // Points whose pixel lies wholly inside the tile and clear of the trace at
  // every size, including left of its start and right of its end.
  const std::pair<double, double> points[] = {{32, 32},   {128, 32}, {216, 216},
                                              {128, 224}, {24, 128}, {232, 128}};
  for (auto [u, v] : points) {
    const auto *p = img.at(pixel_of(u, img.width), pixel_of(v, img.width));
    EXPECT_EQ(rgba_text(p), "2,119,182,255") << "at grid (" << u << "," << v << ")";
  }
}

const std::pair<double, double> trace_points[] = {{48, 128}, {80, 128},  {100, 184},
                                                  {140, 72}, {160, 128}, {208, 128}};

TEST_P(Shipped, TracePointsAreWhite) {
  const auto img = image();
  ASSERT_FALSE(img.pixels.empty());
  for (auto [u, v] : trace_points) {
    if (img.width >= 64) {
      // The stroke is at least 3.5 pixels wide: the point's own pixel is
      // wholly covered.
      const auto *p = img.at(pixel_of(u, img.width), pixel_of(v, img.width));
      EXPECT_EQ(rgba_text(p), "255,255,255,255") << "at grid (" << u << "," << v << ")";
    } else {
      // A stroke of one or two pixels covers no pixel fully; the lightest of
      // the four pixels nearest the point is mostly white (tile red is 2).
      const double x = u * img.width / 256.0 - 0.5;
      const double y = v * img.width / 256.0 - 0.5;
      const auto x0 = static_cast<std::uint32_t>(std::floor(x));
      const auto y0 = static_cast<std::uint32_t>(std::floor(y));
      const unsigned char *lightest = img.at(x0, y0);
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx)
          if (img.at(x0 + dx, y0 + dy)[0] > lightest[0])
            lightest = img.at(x0 + dx, y0 + dy);
      EXPECT_EQ(lightest[3], 255) << "at grid (" << u << "," << v << ")";
      EXPECT_GE(lightest[0], 103) << "at grid (" << u << "," << v << "): " << rgba_text(lightest);
    }
  }
}

TEST_P(Shipped, TraceDipsFirstThenPeaks) {
  const auto img = image();
  ASSERT_FALSE(img.pixels.empty());
  // The lowest and the highest mostly-white pixels, in grid units.
  double low_x = -1, low_y = -1, high_x = -1, high_y = 1e9;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (img.at(x, y)[0] < 128)
        continue;
      const double gx = (x + 0.5) * 256 / img.width;
      const double gy = (y + 0.5) * 256 / img.width;
      if (gy > low_y)
        low_x = gx, low_y = gy;
      if (gy < high_y)
        high_x = gx, high_y = gy;
    }
  EXPECT_LT(low_x, high_x) << "the trough comes before the peak";
  EXPECT_NEAR(low_x, 100, 16);
  EXPECT_NEAR(high_x, 140, 16);
  EXPECT_GE(low_y, 176) << "the trough lies well below the middle line";
  EXPECT_LE(high_y, 80) << "the peak lies well above the middle line";
}

INSTANTIATE_TEST_SUITE_P(
    Icons, Shipped,
    testing::Values(ShippedImage{"32x32.png", "", 32}, ShippedImage{"128x128.png", "", 128},
                    ShippedImage{"128x128@2x.png", "", 256}, ShippedImage{"icon.ico", "1", 32},
                    ShippedImage{"icon.ico", "2", 16}, ShippedImage{"icon.ico", "3", 24},
                    ShippedImage{"icon.ico", "4", 48}, ShippedImage{"icon.ico", "5", 64},
                    ShippedImage{"icon.ico", "6", 256}, ShippedImage{"icon.icns", "icp4", 16},
                    ShippedImage{"icon.icns", "ic11", 32}, ShippedImage{"icon.icns", "icp5", 32},
                    ShippedImage{"icon.icns", "ic12", 64}, ShippedImage{"icon.icns", "ic07", 128},
                    ShippedImage{"icon.icns", "ic13", 256}, ShippedImage{"icon.icns", "ic08", 256},
                    ShippedImage{"icon.icns", "ic14", 512}, ShippedImage{"icon.icns", "ic09", 512},
                    ShippedImage{"icon.icns", "ic10", 1024}),
    label);

// A small PNG whose header declares a 16384 x 16384 image (found by fuzzing
// the reader) is turned away for its data before the gigabyte such an image
// needs is taken: the reason names the data, not a failed decompression.
TEST(PngReader, RejectsAHugeDeclaredImageBeforeTakingItsMemory) {
  morvane::icons::Image small;
  small.width = small.height = 2;
  small.rgba.assign(2 * 2 * 4, 0x80);
  auto png = morvane::icons::encode_png(small);
  // IHDR's width and height, then its CRC over type and data.
  for (std::size_t at : {16u, 20u}) {
    png[at] = 0, png[at + 1] = 0, png[at + 2] = 0x40, png[at + 3] = 0;
  }
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int k = 0; k < 4; ++k)
    png[29 + std::size_t(k)] = static_cast<unsigned char>(crc >> (24 - 8 * k));
  try {
    morvane::icons::decode_png(png);
    ADD_FAILURE() << "a 16384 x 16384 image from " << png.size() << " bytes was read";
  } catch (const morvane::icons::PngError &e) {
    EXPECT_STREQ(e.what(), "PNG: image data does not inflate to its size");
  }
}

} // namespace
} // namespace icon_tests
