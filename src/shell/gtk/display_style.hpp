// CSS for the shell's own widgets over the page (the downloads panel, the
// crash notice), added to a display once.
#pragma once

#include <gtk/gtk.h>

namespace morvane::gtk {

// Adds `css` to `display` at the application's priority, once for `key`: the
// provider stays with the display as its data under that key.
void install_display_style(GdkDisplay *display, const char *key, const char *css);

} // namespace morvane::gtk
