// Keeps the shell's bars over the page apart: the permission bar goes below
// the find bar when they would share columns (a narrow window, large text),
// and the page then begins below the two, so that they hide none of its
// content (the find matches among it).
#pragma once

#include <gtk/gtk.h>

namespace morvane::gtk {

void keep_bars_apart(GtkOverlay *overlay);

} // namespace morvane::gtk
