// Gives the window's heap back to the system once its frames stop.
#pragma once

#include <gtk/gtk.h>

namespace morvane::gtk {

// On a machine without a GPU, the window's frame buffers stay on the heap
// while a page animates (lib/rendering.hpp). Once the window of `view` has
// painted no frame for rendering::heap_trim_delay_ms, the heap's free memory
// goes back to the system: a page that stops animating leaves no buffers
// behind. One watch per window, however many views it has.
void trim_heap_when_still(GtkWidget *view);

} // namespace morvane::gtk
