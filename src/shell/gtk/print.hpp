// Printing the page through the toolkit's print dialog, for Ctrl+P and for
// the page's own window.print(). The choices made in the dialog (printer,
// paper, margins) are offered again the next time in the same run. A print
// job that fails is reported in a message over the window, with the reason.
#pragma once

#include "shell/gtk/gobject_ptr.hpp"

#include <webkit/webkit.h>

namespace morvane::gtk {

// Routes the view's print requests (window.print()) through print_page's
// dialog.
void install_printing(WebKitWebView *view);

// Shows the print dialog for the page of `view`, over its window. Returns
// when the dialog is closed; printing goes on after that.
void print_page(WebKitWebView *view);

// The settings the view's print dialog starts from until the user has printed
// from it: printing to a file goes to the user's Documents folder (home,
// where there is none), named after the page.
GObjectPtr<GtkPrintSettings> default_print_settings(WebKitWebView *view);

} // namespace morvane::gtk
