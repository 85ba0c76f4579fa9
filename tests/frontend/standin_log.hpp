// Reading the stand-in server's request log from a scenario.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace frontend {

// "METHOD path" of every request the stand-in logged so far, one a line.
inline std::string requests(const std::string &log_path) {
  std::ifstream in(log_path);
  std::string line;
  std::ostringstream out;
  while (std::getline(in, line)) {
    const auto method_end = line.find('\t');
    const auto path_end = line.find('\t', method_end + 1);
    out << line.substr(0, method_end) << ' '
        << line.substr(method_end + 1, path_end - method_end - 1) << '\n';
  }
  return out.str();
}

} // namespace frontend
