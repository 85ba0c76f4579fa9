// Texts that are contracts: pages, callers, scripts and tests compare them
// word for word, so they are written here once and used from here. Change one
// only together with everything that reads it.
#pragma once

#include <string>
#include <string_view>

namespace morvane::texts {

// The bridge's answer to a call the command authority refuses:
// "Command <key> not allowed by ACL". The page's transport script writes the
// same text for keys it cannot send, so the page sees one refusal either way.
inline constexpr std::string_view refused_before_key = "Command ";
inline constexpr std::string_view refused_after_key = " not allowed by ACL";
inline std::string command_refused(std::string_view key) {
  return std::string(refused_before_key).append(key).append(refused_after_key);
}

// The bridge's answer to an allowed call that this platform has no handler
// for: "Command <key> is not supported on this platform".
inline constexpr std::string_view unsupported_after_key = " is not supported on this platform";
inline std::string command_unsupported(std::string_view key) {
  return std::string(refused_before_key).append(key).append(unsupported_after_key);
}

// The leading texts of the fatal reports on standard error (exit status 101).
// Each is followed by ": " and what failed.
inline constexpr std::string_view fatal_thread_start = "unable to create thread with 8MiB stack";
inline constexpr std::string_view fatal_context =
    "failed to create the generated application context";
inline constexpr std::string_view fatal_running = "error while running Morvane CRM";
inline constexpr std::string_view fatal_setup =
    "Failed to setup app: error encountered during setup hook";

} // namespace morvane::texts
