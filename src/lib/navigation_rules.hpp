// The navigation filter written as the engine's content rules (JSON), from
// the filter's own list of admitted destinations. The text is the same on
// every platform whose engine takes content rules; compiling it is the
// backend's work.
#pragma once

#include "lib/navigation.hpp"

#include <span>
#include <string>

namespace morvane {

// A content-rule list that blocks every "document" load in the "top-frame"
// context, then lifts the block for each admitted destination with an
// "ignore-previous-rules" rule whose url-filter matches the canonical URLs of
// that scheme (and host). Frames are never touched.
std::string navigation_content_rules(std::span<const AdmittedDestination> admitted);

// A failed top-level load that leaves the page as it was, with no error page:
// one the content rules blocked, and any load of an address the navigation
// filter refuses, whatever the engine's reason. The engine refuses some
// addresses (ports it never connects to) before its content rules see them;
// a destination the window may not go to shows nothing either way.
struct FailedLoad {
  std::string_view error_domain; // the engine's error domain, by name
  int error_code;
  bool destination_admitted; // the navigation filter admits the failed address
};
bool failure_shows_nothing(const FailedLoad &failure);

// The engine's error domain and code for a load its content rules blocked.
inline constexpr std::string_view policy_error_domain = "WebKitPolicyError";
inline constexpr int blocked_by_content_rule = 104;

} // namespace morvane
