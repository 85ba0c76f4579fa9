// CSS for the shell's own widgets over the page (the downloads panel, the
// crash notice), added to a display once.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace morvane::gtk {

// Adds `css` to `display` at the application's priority, once for `key`: the
// provider stays with the display as its data under that key.
void install_display_style(GdkDisplay *display, const char *key, const char *css);

// Replaces what `provider` holds with `css` (which need not end in a null).
void load_css(GtkCssProvider *provider, std::string_view css);

} // namespace morvane::gtk
