// The engine's helper processes as the system lists them (Linux's /proc):
// which child of this process is the engine's network process, the one that
// runs every download. The engine reports no end of that process, so the
// shell watches it itself (shell/gtk/network_process.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::engine_processes {

// The program name the system gives the engine's network process
// (WebKitNetworkProcess, cut to the 15 bytes Linux keeps).
inline constexpr std::string_view network_process_name = "WebKitNetworkPr";

// A line of /proc/<pid>/stat: "pid (name) state parent ...".
struct ProcessEntry {
  int pid = 0;
  std::string name;
  char state = '?';
  int parent = 0;
};

// Reads one such line; the name may itself hold spaces and parentheses (it
// runs to the last ")"). Nothing for a line that is not one.
std::optional<ProcessEntry> parse_stat(std::string_view line);

// Whether `entry` is the engine's network process started by `parent` and
// still running: a zombie ("Z") or dead ("X") one has ended.
bool is_running_network_process(const ProcessEntry &entry, int parent);

} // namespace morvane::engine_processes
