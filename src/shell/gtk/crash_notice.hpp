// The notice for a page whose web processes do not last, drawn by the shell
// itself over the web view: it needs no web process, so showing it starts
// none. The page's own notice (lib/recovery.hpp) is a page of the shell's in
// the view; this one takes over when even that cannot be kept running.
#pragma once

#include "lib/recovery.hpp"

#include <webkit/webkit.h>

#include <functional>

namespace morvane::gtk {

// Shows `text` over `view`, in the overlay that holds it, with a button that
// calls `reload` (and takes the notice away). The notice covers the page and
// the shell's other widgets and holds the keyboard (held_layer.hpp): its
// button takes the focus. Replaces a notice already shown over the view.
// A view outside an overlay shows none.
void show_crash_notice(WebKitWebView *view, const recovery::HeldNotice &text,
                       std::function<void()> reload);

// Takes the notice over `view` away, if there is one.
void hide_crash_notice(WebKitWebView *view);

} // namespace morvane::gtk
