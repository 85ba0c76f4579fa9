// The navigation filter in the form of the engine's content rules.
//
// WebKitGTK 2.50 does not say whether a navigation decision is for the top
// frame or for a frame inside the page, so the policy handler alone cannot
// keep the filter to top-level navigations. The engine's content-rule engine
// does know the load context: a rule that blocks "document" loads in the
// "top-frame" context stops top-level navigations and every server redirect
// of one before the request is sent, and never touches frames. The rules are
// made from the filter's own list of admitted destinations.
#pragma once

#include "lib/navigation_rules.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/shell.hpp"

#include <span>
#include <string>

namespace morvane::gtk {

// The rules' JSON text is the core's (lib/navigation_rules.hpp).
using morvane::navigation_content_rules;

// The content rules of a window's navigation handler, compiled by the engine.
// The window's first page must not load before they are in place, so the main
// loop is run here until they are. They are compiled at every start, never
// loaded from a file: a compiled list is trusted by the engine as it finds it.
// An error when they cannot be compiled, with the reason.
shell::Result<ContentFilterPtr>
compile_navigation_rules(const std::string &label,
                         std::span<const shell::AdmittedDestination> admitted);

} // namespace morvane::gtk
