// The native-command bridge in WebKitGTK: the ipc scheme that carries page
// calls to the shell, the two document-start scripts in every web view, and
// the handlers of the commands GTK can carry out. The protocol itself (what a
// call is, who decides, the scripts) is portable: lib/bridge_protocol.hpp.
//
// Sizes and positions in answers are in physical pixels (GTK's logical pixels
// times the window's scale factor), as {"width", "height"} and {"x", "y"}
// objects.
#pragma once

#include "lib/bridge_protocol.hpp"
#include "lib/commands.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace morvane::bridge {

// What one call came to, for tests and diagnostics.
struct CallRecord {
  std::string key; // empty for a malformed request
  std::string origin;
  std::string window_label;
  CallReply::Kind outcome;
};
using CallObserver = std::function<void(const CallRecord &)>;
// Sees every call the ipc scheme answers, on the main thread. One observer;
// pass nullptr to remove it.
void observe_calls(CallObserver observer);

} // namespace morvane::bridge

namespace morvane::gtk {

class GtkApp;

// Registers the ipc scheme on the engine's web context. Called once, when the
// web context is made.
void install_bridge(WebKitWebContext *context, GtkApp *app);

// Gives every document of `view` the bridge's scripts (the view's attach step,
// view_setup.hpp).
void attach_bridge(WebKitWebView *view);

// Whether GTK can carry `command` out: it has a handler here.
bool has_handler(const commands::Command &command);

} // namespace morvane::gtk
