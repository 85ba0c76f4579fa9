// morvane-icons: draws the application icon files and derives the build's
// icon inputs from them.
//
//   morvane-icons render  <dir>            write the icon files into <dir>
//   morvane-icons embed   <icon.ico> <out> write the default window icon source
//   morvane-icons extract <icon.ico> <dir> write each image of the .ico as <dir>/<N>x<N>.png

#include "containers.hpp"
#include "icon_set.hpp"
#include "png.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes through a temporary file and a rename, so that an interrupted run
// never leaves a truncated file for the next build step to pick up.
void write_file(const fs::path &path, std::span<const unsigned char> bytes) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
      throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

int usage() {
  std::cerr << "usage: morvane-icons render <dir>\n"
               "       morvane-icons embed <icon.ico> <out.cpp>\n"
               "       morvane-icons extract <icon.ico> <dir>\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  using namespace morvane::icons;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "render") {
      fs::create_directories(args[1]);
      for (const auto &file : render_icon_files())
        write_file(fs::path(args[1]) / file.name, file.bytes);
    } else if (args.size() == 3 && args[0] == "embed") {
      const std::string source = window_icon_source(read_file(args[1]));
      write_file(args[2],
                 std::span(reinterpret_cast<const unsigned char *>(source.data()), source.size()));
    } else if (args.size() == 3 && args[0] == "extract") {
      fs::create_directories(args[2]);
      for (const auto &image : read_ico(read_file(args[1]))) {
        const auto decoded = decode_png(image.png);
        if (decoded.width != image.size || decoded.height != image.size)
          throw std::runtime_error("ico: directory size disagrees with its PNG");
        const auto side = std::to_string(image.size);
        write_file(fs::path(args[2]) / (side + "x" + side + ".png"), image.png);
      }
    } else {
      return usage();
    }
  } catch (const std::exception &e) {
    std::cerr << "morvane-icons: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
