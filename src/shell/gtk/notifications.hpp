// Web notifications of the pages, shown by the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// The engine can send them there itself, but it gives the service about
// 20 ms to answer its first question (the service's capabilities) and, when
// that fails, drops every notification until the shell ends: a service that
// is started on demand, or a busy machine, is too slow for it. The shell
// sends them itself, with the bus's usual time-out.
#pragma once

#include <webkit/webkit.h>

namespace morvane::gtk {

// Shows the notifications of `view` through the desktop's service: title and
// body (as plain text, cut to lib/notifications.hpp's limits), the
// application's name and icon. A page gets a burst of five, then one a second;
// the rest are dropped, with a line on standard error. A click on one is
// reported to its page, and one the page closes is taken off the desktop;
// clicks and closings are heard only from the service that showed it.
// They go over `session_bus`, the application's own connection; without a
// session bus (null) the engine's own handling is left to try.
void show_notifications_on_desktop(WebKitWebView *view, GDBusConnection *session_bus);

} // namespace morvane::gtk
