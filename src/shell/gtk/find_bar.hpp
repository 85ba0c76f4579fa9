// The find bar: a search field with the count of matches, previous and next
// buttons and a close button, floating over the top right corner of the page
// in the window's overlay. Ctrl+F opens it (keys.hpp); it finds with the
// engine's find controller as the user types. Enter and Shift+Enter go to the
// next and previous match, Escape closes it and gives the focus back to the
// page. Closed, it is hidden and can take no focus.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace morvane::gtk {

class FindBar;

// Adds a find bar for `view` to `overlay`, hidden (the view's attach step,
// view_setup.hpp). The bar belongs to its widget, which goes with the window
// or with the view, whichever goes first.
void install_find_bar(GtkOverlay *overlay, WebKitWebView *view);

// The find bar of `view`, or null.
FindBar *find_bar_of(WebKitWebView *view);

// Shows the bar and puts the focus in its field with the text selected, so
// that typing replaces it; the search shown before is found again.
void open_find_bar(FindBar *bar);

// Hides the bar, takes the highlighting off the page and puts the focus back
// in the page.
void close_find_bar(FindBar *bar);

} // namespace morvane::gtk
