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

} // namespace morvane
