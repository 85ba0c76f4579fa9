#include "lib/sandbox.hpp"

#include "lib/build_config.hpp"

#include <cerrno>
#include <cstring>

#include <string.h> // strsignal

namespace morvane::sandbox {

namespace {

// The first line of what a program said that has text, without the spaces
// around it, cut to a length a report can carry.
std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (!line.empty()) {
      std::string out;
      for (char c : line.substr(0, 300))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
      return out;
    }
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return {};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Bubblewrap's words when the system refuses it a user namespace: the
// AppArmor restriction ("setting up uid map: Permission denied"), the older
// kernels' switch and a limit of zero namespaces.
bool namespaces_refused(std::string_view said) {
  for (std::string_view sign : {"uid map", "gid map", "No permissions to creat",
                                "Creating new namespace failed", "unprivileged user namespaces"}) {
    if (contains(said, sign))
      return true;
  }
  return false;
}

const std::string heading = "the web engine's sandbox cannot start: ";

std::string check_bwrap() {
  return "Check that bubblewrap runs for this user: " + std::string(bwrap_path) +
         " --ro-bind / / true";
}

} // namespace

bool engine_runs_bwrap(const char *disable_sandbox_variable, bool in_flatpak) {
  const bool disabled = disable_sandbox_variable && *disable_sandbox_variable &&
                        std::strcmp(disable_sandbox_variable, "0") != 0;
  return !disabled && !in_flatpak;
}

std::vector<std::string> probe_command() {
  return {
      std::string(bwrap_path), "--ro-bind",         "/",  "/",   "--unshare-pid", "--unshare-ipc",
      "--unshare-uts",         "--die-with-parent", "--", "true"};
}

std::optional<std::string> probe_failure(const ProbeOutcome &outcome, std::string_view executable) {
  const std::string bwrap(bwrap_path);
  if (!outcome.spawned) {
    if (outcome.spawn_error == ENOENT)
      return heading + bwrap + " is missing (" + outcome.spawn_message +
             "). Install the bubblewrap package (sudo apt install bubblewrap).";
    return heading + bwrap + " could not be run (" + outcome.spawn_message + "). " + check_bwrap() +
           ".";
  }
  if (outcome.signalled)
    return heading + bwrap + " was ended by signal " + std::to_string(outcome.status) + " (" +
           strsignal(outcome.status) + "). " + check_bwrap() + ".";
  if (outcome.status == 0)
    return std::nullopt;
  const std::string said = first_line(outcome.said);
  const std::string quoted = said.empty() ? "nothing" : "\"" + said + "\"";
  if (namespaces_refused(outcome.said)) {
    const std::string profile = "/etc/apparmor.d/" + std::string(executable);
    return heading + bwrap + " said " + quoted + ": this system does not let " +
           build::product_name + " create the user namespaces its sandbox needs. Install the " +
           std::string(executable) + " package, whose AppArmor profile " + profile +
           " allows them, and load that profile (sudo apparmor_parser -r " + profile +
           "), or have the administrator allow unprivileged user namespaces (sysctl "
           "kernel.apparmor_restrict_unprivileged_userns=0, or "
           "kernel.unprivileged_userns_clone=1 on older kernels).";
  }
  return heading + bwrap + " ended with status " + std::to_string(outcome.status) + " and said " +
         quoted + ". " + check_bwrap() + ".";
}

std::optional<std::string> engine_fatal_report(std::string_view message,
                                               std::string_view executable) {
  const std::string said = "\"" + first_line(message) + "\"";
  // WebKitGTK 2.50 says readPIDFromPeer; 2.54 fails earlier, at the
  // credentials the new process sends over its connection.
  if (contains(message, "readPIDFromPeer") || contains(message, "failed to receive credentials"))
    return "a web process of the web engine ended while it was starting, and the engine ends the "
           "program when that happens (it said " +
           said + "). Start " + build::product_name +
           " again. If this happens at every start, something on this system stops the engine's "
           "processes as they start: a security tool, or a sandbox that cannot run. " +
           check_bwrap() + ".";
  if (contains(message, "dbus-proxy"))
    return heading + "it could not start its D-Bus proxy, and the engine ends the program when " +
           "that happens (it said " + said + "). " + check_bwrap() +
           "; if it says \"setting up uid map: Permission denied\", install the " +
           std::string(executable) + " package, whose AppArmor profile /etc/apparmor.d/" +
           std::string(executable) + " allows the sandbox.";
  return std::nullopt;
}

} // namespace morvane::sandbox
