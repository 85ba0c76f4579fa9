// The hand-over from a window's first page to the CRM in a second web view.
//
// WebKitGTK starts the web process for a new site only when a navigation leaves the old one, which
// costs the hand-over a process start after the splash page's wait, and once a view has changed
// process it keeps a spare process ready for the rest of the run. Instead, a second view set up
// like the first is made with the window and lies beneath the first one in the window's overlay
// (its main child), inert: no focus, pointer, accessibility or drawing. So the CRM's page has the
// window's client size and scale from its first layout on. When the first page starts to load,
// the second view starts its web process (by a script in its empty document, which leaves no
// history entry), so that it is ready when the page's wait ends. The page's navigation to the CRM
// is taken from the first view and loaded in the second one, which WebKit lets keep the process it
// has, and mapped beneath the first once its document has committed, so that it can draw (an
// empty view mapped earlier only costs the window's frames); when the CRM's document (or a page of
// the shell's for it: recovery.hpp) has committed and drawn, or had a few seconds to
// (lib/handover.hpp: may_take_window), or the server asks for a name and password (the engine shows
// its log-in dialog inside the view), the second view takes the window and the first view goes,
// with its process. The pages keep their separate processes, and the second view has the same
// navigation rules, bridge and handlers as the first. lib/handover.hpp decides which navigation
// goes this way; the navigation guard announces the top frame's navigations, since the engine's
// policy request does not tell frames apart.
#pragma once

#include "shell/gtk/view_setup.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <string_view>

namespace morvane::gtk {

struct HandoverSteps {
  // The window's navigation filter.
  std::function<bool(std::string_view)> allows;
  // A new web view set up as the window's first one (a floating reference).
  std::function<WebKitWebView *()> make_view;
  // Called once with it, when the first page starts to load: other work
  // that can be done while the page waits (a name lookup of the server, say).
  std::function<void()> warm_up;
  // Shows `view` in the window in place of the first view, which then goes
  // (from above `view`, which already lies in the overlay).
  std::function<void(WebKitWebView *view)> show;
};

// Watches `first`, the window's view before its first page loads and the main
// child of the window's overlay, for the hand-over, and makes the second view
// at once. Its content manager must carry the navigation guard; the navigations
// it takes come through `policy`, the view's dispatcher. Lives as long as
// `first`.
void prepare_handover(WebKitWebView *first, ViewPolicy &policy, HandoverSteps steps);

// The view's attach step (view_setup.hpp): the window's first view, when the
// window has a navigation handler, prepares the hand-over to a view made by
// the same steps.
void attach_handover(const ViewSetup &setup);

// The view made for the hand-over of `first` while it is not shown yet, or
// null (for tests that follow a window's pages).
WebKitWebView *prepared_view(WebKitWebView *first);

} // namespace morvane::gtk
