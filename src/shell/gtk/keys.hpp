// The browser keys of a window (reload, find, print, back and forward), made
// from the table in lib/keys.hpp, with the find bar and printing they open.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace morvane::gtk {

// Puts the keys on `window`, whose page is `view`, and the find bar in
// `overlay`, in place of those of the window's earlier view, if any.
//
// Keys the page hears first are shortcuts of the window's bubble phase: the
// view hands each key to the page and lets it go up to the window only when
// neither the page (by preventDefault) nor the engine used it. The engine
// uses arrow keys whatever the page does, so Alt+Left and Alt+Right are
// taken in the capture phase, before the page hears them.
void install_browser_keys(GtkWindow *window, GtkOverlay *overlay, WebKitWebView *view);

} // namespace morvane::gtk
