// The browser keys of a window (reload, find, print, back and forward, F6), made
// from the table in lib/keys.hpp; the find bar and printing they open are the
// view's own (find_bar.hpp, print.hpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace morvane::gtk {

// Puts the keys on `window`, once. Each key acts on the view `shown_view`
// names when it is pressed (the window's view changes at the hand-over) and
// on that view's find bar (find_bar.hpp); nothing when there is none.
//
// Keys the page hears first are shortcuts of the window's bubble phase: the
// view hands each key to the page and lets it go up to the window only when
// neither the page (by preventDefault) nor the engine used it. The engine
// uses arrow keys whatever the page does, so Alt+Left and Alt+Right are
// taken in the capture phase, before the page hears them; so is F6, the
// keyboard's way out of any page (focus.hpp).
void install_browser_keys(GtkWindow *window, std::function<WebKitWebView *()> shown_view);

} // namespace morvane::gtk
