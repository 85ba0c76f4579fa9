// Recovery of a web view, GTK side: the shell's own pages in place of a page
// whose web process ended and of top-level loads that failed for want of a
// connection or of a trustworthy certificate, the time limit of top-level
// loads, and the retries. What is shown and when is decided in
// lib/recovery.hpp; this part watches the engine and carries it out.
//
// The pages are shown as alternate HTML for the address that failed, so the
// engine treats them as that address's content: they run in its origin (the
// bridge refuses their calls as it refuses the remote pages'), the navigation
// rules see no new load, and the session history keeps the failed address.
// Their buttons reload the page, which the engine turns into a load of the
// failed address; the shell's own retries do the same.
#pragma once

#include "shell/gtk/view_policy.hpp"

#include <webkit/webkit.h>

namespace morvane::gtk {

// Starts watching `view`, for as long as it lives; its policy requests and
// failed loads come through the view's dispatcher.
void install_recovery(WebKitWebView *view, ViewPolicy &policy);

} // namespace morvane::gtk
