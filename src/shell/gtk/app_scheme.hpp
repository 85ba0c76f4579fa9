// The app-local scheme: the embedded pages, served by the asset server.
#pragma once

#include <webkit/webkit.h>

namespace morvane::gtk {

class GtkApp;

// Registers the scheme on the engine's web context with everything the engine
// is told about it. Called once, when the web context is made.
void register_app_scheme(WebKitWebContext *context, GtkApp &app);

} // namespace morvane::gtk
