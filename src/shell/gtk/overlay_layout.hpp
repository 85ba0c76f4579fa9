// Keeps the shell's bars over the page apart: the permission bar goes below
// the find bar when they would share columns (a narrow window, large text).
#pragma once

#include <gtk/gtk.h>

namespace morvane::gtk {

void keep_bars_apart(GtkOverlay *overlay);

} // namespace morvane::gtk
