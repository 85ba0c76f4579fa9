// A window nobody can see costs next to nothing: its page is told it is
// hidden, as a browser tells a page in a tab nobody sees, and the engine stops
// its animation frames. Whether the window is seen is decided by
// lib/window_sight.hpp from what GTK and the display report: minimised and
// suspended (GTK 4.12 and later) from the toplevel's state; on X11 also the
// workspace (the window's _NET_WM_DESKTOP against the root's
// _NET_CURRENT_DESKTOP) and whether the windows stacked above it cover it.
// The engine by itself hides the page only of a minimised window.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace morvane::gtk {

// Follows whether anyone can see `window`. While nobody can, the view it shows
// (`shown_view`, asked at each change) is taken out of the engine's sight by
// being unmapped, as the view beneath it in the overlay is; seen again, the
// view is put back at once and gets the keyboard focus back if it had it.
// Nothing in the page changes: its own focus, text, scroll position and the
// shell's bars over it stay as they were. Only a view this watch hid is ever
// shown again by it.
void hide_page_while_unseen(GtkWindow *window, std::function<WebKitWebView *()> shown_view);

// The window now shows another view (the hand-over): while the window is
// unseen, that one is kept out of sight too.
void follow_shown_view(GtkWindow *window);

} // namespace morvane::gtk
