// Where the keyboard goes between the page and the shell's own widgets over
// it: F6 and Shift+F6 move it between the page and each shown bar or panel
// (the order is lib/keys.hpp's next_pane), and Tab and Shift+Tab at the
// page's ends never leave it in a place the user cannot see.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace morvane::gtk {

// F6 (`forward`) or Shift+F6 in the window that shows `view`: the keyboard
// goes to the next shown pane (the permission bar, the find bar, the
// downloads panel) or back into the page; while a widget holds the keyboard
// over them all (held_layer.hpp), it stays in that widget.
void cycle_panes(WebKitWebView *view, bool forward);

// The view's attach step (view_setup.hpp): Tab past the page's last control
// and Shift+Tab before its first go on to the shell's shown widgets or round
// into the page again, never into a part of the view that shows nothing.
void keep_tab_in_sight(WebKitWebView *view);

} // namespace morvane::gtk
