// The web engine's sandbox and the engine's own fatal errors.
//
// The engine starts each web process (and the D-Bus proxy beside it) inside
// bubblewrap, at a path fixed when the engine was built. Where bubblewrap
// cannot start (a system that forbids unprivileged user namespaces to
// programs without a security profile, as Ubuntu from 24.04 on does with
// AppArmor), the engine ends the whole process with a GLib error, a trap with
// no word of the cause. The shell therefore runs bubblewrap once itself
// before the engine starts, as the engine would, and a failure is a start-up
// failure with the program's own report: the cause and what to do.
//
// A web process that dies in the moment the engine is reading its process id
// also makes the engine end the process with a GLib error; nothing a program
// embedding the engine can do survives that (GLib aborts after any handler
// has run). The program's handler turns the engine's message into a report
// of its own, in the form of its other fatal reports, before the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::sandbox {

// Where the engine (Debian's WebKitGTK) runs bubblewrap from.
inline constexpr std::string_view bwrap_path = "/usr/bin/bwrap";

// Whether the engine starts its processes in bubblewrap at all: not when the
// engine's own switch turns its sandbox off
// (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS set and not "0"), nor inside
// Flatpak, where it asks the Flatpak portal instead.
bool engine_runs_bwrap(const char *disable_sandbox_variable, bool in_flatpak);

// The command that shows whether bubblewrap can start here: a new user
// namespace (bubblewrap makes one when not run as root) with new process, IPC
// and host-name namespaces, as the engine asks for, running `true`.
std::vector<std::string> probe_command();

// How the probe ended.
struct ProbeOutcome {
  // The program could not be run at all (`spawn_error`: the system's error
  // number, `spawn_message` its text).
  bool spawned = true;
  int spawn_error = 0;
  std::string spawn_message;
  // Its exit status, or the signal that ended it.
  bool signalled = false;
  int status = 0;
  // What it wrote on standard error.
  std::string said;
};

// Nothing when the sandbox starts; otherwise the text of the fatal report
// (after its heading): that the sandbox cannot start, what bubblewrap said or
// why it could not run, and what the user or the administrator can do.
// `executable` is the installed program's name, which names its AppArmor
// profile.
std::optional<std::string> probe_failure(const ProbeOutcome &outcome, std::string_view executable);

// The program's own report for a fatal error message of the engine that
// ends the process: a web process that ended as it started, or a sandbox
// that could not start its D-Bus proxy. Nothing for a message it does not
// know, which keeps GLib's own form.
std::optional<std::string> engine_fatal_report(std::string_view message,
                                               std::string_view executable);

} // namespace morvane::sandbox
