// Spell checking in the engine: on, in the user's languages, when a
// dictionary for them (or an English one) is installed. Loading the
// dictionaries takes the window's main thread a tenth of a second or more and
// several MiB, so they are loaded once the window's first page has loaded,
// not while the window starts: the first page needs none, and the CRM's page
// has them before the user can type in it.
#pragma once

#include <webkit/webkit.h>

namespace morvane::gtk {

// Chooses the dictionaries from the locale and those installed, for the web
// context's spell checking; with none it stays off, and one line on stderr
// says so at once.
void install_spelling(WebKitWebContext *context);

// The view's attach step (view_setup.hpp): when the first page of the run
// has loaded, the chosen dictionaries are loaded and spell checking is on.
void load_dictionaries_after_first_page(WebKitWebView *view);

} // namespace morvane::gtk
