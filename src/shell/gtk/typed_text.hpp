// What the user types into a page stays between the page and the engine: it
// never goes out on the accessibility bus through a widget of the view's own.
//
// The engine keeps a text view inside each web view, never shown, that turns
// keys into editing commands by the toolkit's key bindings: every key the
// page gets is handed to it as well. As any editable text view it would take
// the text those keys type, and the toolkit tells the accessibility bus of
// every change to its text, so that what was typed into the page, passwords
// included, reached any program of the desktop session in plain text. The
// view is taken out of the accessibility tree, so that it is never brought
// onto the bus, and what each key puts into its text is taken out again as
// the change ends, so that it never holds what was typed (its key bindings,
// the commands the engine reads from it, answer as before).
#pragma once

#include <webkit/webkit.h>

namespace morvane::gtk {

// The view's attach step (view_setup.hpp).
void keep_typed_text_private(WebKitWebView *view);

} // namespace morvane::gtk
