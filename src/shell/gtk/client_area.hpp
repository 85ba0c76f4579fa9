// The window's client area at the size the shell asks for.
#pragma once

#include <gtk/gtk.h>

namespace morvane::gtk {

// Gives `window` a default size at which its child `content` gets `width` x
// `height`. Where the window draws its own title bar (Wayland compositors
// without server-side decorations, weston's among them), the bar is part of
// the window's default size, so its height is added; where the window manager
// draws the frame (X11), nothing is. Realizes the window to find out.
void set_client_area_size(GtkWindow *window, GtkWidget *content, int width, int height);

} // namespace morvane::gtk
