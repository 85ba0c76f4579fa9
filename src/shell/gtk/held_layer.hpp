// A widget of the shell's that covers the page and keeps the keyboard while
// it shows: the leave confirmation and the notice of a page that cannot be
// kept running. What lies under it (the views, the bars, the downloads
// panel) can take neither the keyboard nor the pointer meanwhile, so Tab
// moves only among its own controls, F6 stays in it (lib/keys.hpp's
// next_pane) and the window's other keys do nothing (keys::acts_while_held).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace morvane::gtk {

// Puts `layer` over everything in `overlay` and makes it hold the keyboard;
// the keyboard goes to its first control unless it is in it already.
void show_held_layer(GtkOverlay *overlay, GtkWidget *layer);

// Takes `layer` out of its overlay; what it covered takes the keyboard and
// the pointer again (unless another held layer still covers it).
void remove_held_layer(GtkWidget *layer);

// The held layer on top in the overlay that holds `view`, or null.
GtkWidget *held_layer_over(WebKitWebView *view);

} // namespace morvane::gtk
