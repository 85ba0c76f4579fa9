#include "lib/engine_processes.hpp"

#include <charconv>

namespace morvane::engine_processes {

namespace {

bool read_int(std::string_view text, int &out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

std::optional<ProcessEntry> parse_stat(std::string_view line) {
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
    return std::nullopt;
  ProcessEntry entry;
  if (!read_int(line.substr(0, open), entry.pid))
    return std::nullopt;
  entry.name = std::string(line.substr(open + 2, close - open - 2));
  // After the name: " S 1234 ..."
  std::string_view rest = line.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ')
    return std::nullopt;
  entry.state = rest[1];
  rest.remove_prefix(3);
  if (!read_int(rest.substr(0, rest.find(' ')), entry.parent))
    return std::nullopt;
  return entry;
}

bool is_running_network_process(const ProcessEntry &entry, int parent) {
  return entry.parent == parent && entry.name == network_process_name && entry.state != 'Z' &&
         entry.state != 'X' && entry.state != 'x';
}

} // namespace morvane::engine_processes
