// Closing a window asks its page first (lib/closing.hpp decides): the window's
// close request runs the shown page's beforeunload (from a script of the
// shell's, waiting for the answer), a page that wants to stay
// gets the shell's "leave this page?" confirmation over the page, naming the
// product, and a page that does not answer in time does not keep the window.
// Destroying the window directly (a session ending, signals.hpp) asks nothing.
#pragma once

#include "shell/gtk/view_setup.hpp"

#include <gtk/gtk.h>

#include <string>

namespace morvane::gtk {

class GtkApp;

// Takes over `window`'s close requests (the title-bar button, Alt+F4, the
// window manager) for the window `label` of `app`. Lives as long as the window.
void guard_window_close(GtkApp &app, GtkWindow *window, std::string label);

// The view's side: its "leave this page?" confirmations (for a close, a
// reload or a navigation alike) are the shell's, floating over the page, and
// the engine's report that the page let itself be closed reaches the guard of
// the window that shows it.
void confirm_before_leaving(const ViewSetup &setup);

} // namespace morvane::gtk
