// The program's diagnostics: every line it writes about itself goes through
// GLib's log under one domain, so that a user or a test can filter them
// (G_MESSAGES_DEBUG=morvane shows the debug lines) and the desktop's journal
// gets them with their level when the program runs under it.
//
// Not for the fatal start-up reports and the "already running" line: those are
// the program's answer on standard error, written as they are.
#pragma once

#include <string_view>
#include <utility>

namespace morvane::log {

inline constexpr const char *domain = "morvane";

// Something the user should know and can act on (a feature that cannot work
// on this machine, a file that could not be read): shown by default.
void message(std::string_view text);
// A fault of the program or of what it talks to, which it survives.
void warning(std::string_view text);
// A trace for developers: shown only with G_MESSAGES_DEBUG.
void debug(std::string_view text);

// Logs the exception being handled (call it in a catch block) as a fault of
// `what` that the program survives: "<what> failed: <reason>". Never throws.
void exception_fault(std::string_view what) noexcept;

// Runs `fn` where nothing may unwind (a GLib callback, a destructor's work):
// what it throws ends here, logged by exception_fault. False when it threw.
template <class F> bool at_c_entry(std::string_view what, F &&fn) noexcept {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    exception_fault(what);
    return false;
  }
}

} // namespace morvane::log
