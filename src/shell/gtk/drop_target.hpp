// Files dragged onto a web view from outside the program go to the shell's
// drag-and-drop events, never to the page.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace morvane::gtk {

class GtkApp;

// Adds the shell's drop target to `view`, the web view of the window
// `label`. Drags that start inside the page stay the engine's, so in-page
// drag and drop keeps working. Call it after the view is made: it finds the
// engine's own drop target.
void install_file_drop_target(GtkWidget *view, const GtkApp &app, std::string label);

} // namespace morvane::gtk
