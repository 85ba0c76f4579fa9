// Spell checking in the engine: on, in the user's languages, when a
// dictionary for them (or an English one) is installed.
#pragma once

#include <webkit/webkit.h>

namespace morvane::gtk {

// Turns the web context's spell checking on in the dictionaries chosen from
// the locale, or leaves it off and says so once on stderr when the machine
// has no dictionary the engine can use.
void install_spelling(WebKitWebContext *context);

} // namespace morvane::gtk
