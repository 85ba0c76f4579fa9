// Reading the stand-in server's request log from a scenario.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The same, sorted: the CRM's page is loaded ahead while the splash page
// waits, so its request and the probe's may come in either order.
inline std::string requests_in_any_order(const std::string &log_path) {
  std::istringstream in(requests(log_path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto &line : lines)
    out += line + '\n';
  return out;
}

} // namespace frontend
