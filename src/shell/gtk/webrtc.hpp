// Calls (WebRTC) in the page need GStreamer elements the engine does not
// bring with it. The first view of the run looks them up, off the main
// thread (a first look may scan every plugin), and a missing one is named in
// one line on standard error, with the package to install, in place of calls
// that fail with no word. An engine built without WebRTC is named the same
// way, once its first page has loaded.
#pragma once

#include <webkit/webkit.h>

namespace morvane::gtk {

// Starts the look-up once per run, and watches `view`'s first page for the
// engine's WebRTC; later calls do nothing.
void check_webrtc_elements(WebKitWebView *view);

} // namespace morvane::gtk
