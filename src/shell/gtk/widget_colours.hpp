// The colours of the shell's own widgets over the page, light or dark as the
// toolkit's theme is, so that their texts and focus rings keep their contrast.
#pragma once

#include <gtk/gtk.h>

namespace morvane::gtk {

// Adds the widgets' colours to `display` once, and follows the toolkit's
// light or dark setting from then on.
void install_widget_colours(GdkDisplay *display);

} // namespace morvane::gtk
