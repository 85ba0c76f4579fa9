// Calls (WebRTC) in the page need GStreamer elements the engine does not
// bring with it. They are looked up once per run, off the main thread, the
// first time a page of the window uses the camera, the microphone or the
// screen (a call's start), and a missing one is named in one line on
// standard error, with the package to install, in place of calls that fail
// with no word. Not at start-up: with a fresh plugin registry (a first run,
// a new profile) GStreamer scans every plugin, a second of a core's time that
// the window's start would otherwise share, and its registry stays in memory.
// An engine built without WebRTC is named the same way, at the same moment:
// a run whose pages place no call says nothing about calls.
#pragma once

#include <webkit/webkit.h>

namespace morvane::gtk {

// Watches `view` for its first capture, which starts the look-up, and the
// question whether the engine has WebRTC, once per run.
void check_webrtc_elements(WebKitWebView *view);

} // namespace morvane::gtk
