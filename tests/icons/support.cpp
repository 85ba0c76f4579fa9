#include "support.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace icon_tests {

std::vector<unsigned char> read_bytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Rgba decode_png(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  return out;
}

PngHeader read_png_header(std::span<const unsigned char> png) {
  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PngHeader header;
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin()))
    return header;
  header.crcs_ok = true;
  std::size_t at = 8;
  while (png.size() - at >= 12) {
    const std::uint32_t length = be32(png, at);
    if (png.size() - at - 12 < length) {
      header.crcs_ok = false;
      break;
    }
    const auto crc = crc32(0, png.data() + at + 4, 4 + length);
    header.crcs_ok = header.crcs_ok && crc == be32(png, at + 8 + length);
    header.chunk_types.emplace_back(reinterpret_cast<const char *>(png.data() + at + 4), 4);
    if (header.chunk_types.back() == "IHDR" && length == 13) {
      header.width = be32(png, at + 8);
      header.height = be32(png, at + 12);
      header.bit_depth = png[at + 16];
      header.colour_type = png[at + 17];
      header.interlace = png[at + 20];
    }
    at += 12 + length;
  }
  if (at != png.size())
    header.chunk_types.push_back("<" + std::to_string(png.size() - at) + " stray bytes>");
  return header;
}

TempDir::TempDir(const std::string &prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()))
    path_ = pattern;
  else
    ADD_FAILURE() << "cannot create a directory like " << pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty())
    std::filesystem::remove_all(path_, ignored);
}

CommandResult run(const std::string &command) {
  CommandResult result;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return result;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

} // namespace icon_tests
