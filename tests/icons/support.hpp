// Helpers of the icon tests: files, an independent PNG decoder (libpng) and a
// chunk walker of their own, and running commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace icon_tests {

std::vector<unsigned char> read_bytes(const std::filesystem::path &path);

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels; // straight RGBA, rows top to bottom

  const unsigned char *at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t{y} * width + x) * 4;
  }
};

// Decodes with libpng into straight 8-bit RGBA; fails the calling test (and
// returns an empty image) when libpng rejects the file.
Rgba decode_png(std::span<const unsigned char> png);

struct PngHeader {
  std::vector<std::string> chunk_types; // in file order
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  bool crcs_ok = false;
};

// Walks the chunks of a PNG file (checking signature, lengths and CRCs) and
// reads its IHDR.
PngHeader read_png_header(std::span<const unsigned char> png);

// A fresh directory under /tmp, removed with everything in it when dropped.
class TempDir {
public:
  explicit TempDir(const std::string &prefix);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

struct CommandResult {
  int status = -1;    // exit status, or -1 when the command did not exit normally
  std::string output; // standard output and standard error together
};

// Runs `command` with /bin/sh.
CommandResult run(const std::string &command);

// Quotes `text` as one word for /bin/sh.
std::string shell_quote(const std::string &text);

inline std::uint16_t le16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t le32(std::span<const unsigned char> b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
inline std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

} // namespace icon_tests
