// Gives a GTK window the program's own icon pixels.
#pragma once

#include "lib/context.hpp"

#include <gtk/gtk.h>

namespace morvane::gtk {

// Makes `icon` the icon of `window`. GTK 4 only knows themed icon names, so
// the pixels are handed to the window's surface each time the window is
// realized: call this any time after creating the window, before or after it
// is shown. On X11 the window's _NET_WM_ICON then holds exactly these pixels
// (straight ARGB); GTK's own conversion would store them premultiplied. The
// window keeps a copy of the pixels. Do not give the window (or the default)
// an icon name as well: GTK would replace these pixels with the themed icon.
void apply_window_icon(GtkWindow *window, const morvane::WindowIcon &icon);

} // namespace morvane::gtk
