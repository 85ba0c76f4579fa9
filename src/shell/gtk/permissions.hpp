// Permission requests of pages, GTK side. Who may be asked, what the prompt
// says and the remembered answers are decided in lib/permissions.hpp; this
// part reads the engine's requests, shows the prompt over the page and hands
// the answers to the engine.
//
// The engine does not say which frame or document a request comes from, so a
// request is taken as the view's committed top-level document's: not the
// address the view is loading, whose document does not run yet. A frame of
// another origin gets no further than the engine's own Permissions Policy:
// without the embedding page's `allow` attribute its requests are denied
// before they reach the view.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace morvane::gtk {

// Reads the remembered answers from `profile_dir` and gives the engine the
// notification answers for every web process it starts, so
// `Notification.permission` is right from the first page. A file that cannot
// be read is reported on standard error once; the shell starts regardless.
void install_permissions(WebKitWebContext *context, const char *profile_dir);

// Answers the permission requests and queries of `view` (made with a context
// given to install_permissions): remembered answers at once, requests that
// may not be asked denied at once, the others through a prompt floating over
// the page in `overlay`. Lives as long as the view.
void watch_permission_requests(WebKitWebView *view, GtkOverlay *overlay);

} // namespace morvane::gtk
