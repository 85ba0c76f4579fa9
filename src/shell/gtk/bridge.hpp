// The native-command bridge of the GTK backend: the scripts every document of
// a web view gets, the "ipc" scheme that carries page calls to the shell, and
// the handlers of the commands GTK can carry out.
//
// What a page sees:
//
//   window.__MORVANE_SHELL__              true, read-only: the page runs inside
//                                         the shell.
//   window.__MORVANE_SHELL_INVOKE__(key, args)
//                                         calls a native command, for example
//                                         __MORVANE_SHELL_INVOKE__("plugin:window|title").
//                                         Returns a promise that resolves with
//                                         the command's result (a JSON value)
//                                         or rejects with an error text (a
//                                         string): "Command <key> not allowed
//                                         by ACL" when the command authority
//                                         refuses the call, "Command <key> is
//                                         not supported on this platform" when
//                                         the call is allowed but GTK cannot
//                                         carry the command out.
//
// Both properties are defined on every document (top-level pages and frames)
// before any script of the page runs. `args` is any JSON value; the commands
// with handlers here are queries and take none.
//
// Sizes and positions are in physical pixels (GTK's logical pixels times the
// window's scale factor), as {"width", "height"} and {"x", "y"} objects.
#pragma once

#include "lib/authority.hpp"
#include "lib/commands.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::bridge {

// The scheme and the origin under which pages reach the shell: a call is a
// POST to "ipc://localhost/" followed by the percent-encoded command key.
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_origin = "ipc://localhost";

// The script world in which the bridge's transport runs, out of reach of page
// scripts.
inline constexpr std::string_view script_world = "morvane-bridge";

// The command key of a call URL ("ipc://localhost/plugin%3Awindow%7Ctitle" ->
// "plugin:window|title"). Nothing when the URL is not a call: another scheme
// or host, no key or an empty one, a query, a fragment, a further "/", a NUL
// byte, a bad escape, or a key that is not UTF-8 text.
std::optional<std::string> call_key(std::string_view url);

// Where a call comes from, read from the Origin header the engine put on the
// request: the app-local origin exactly, or anything else (including no header
// and the opaque origin "null"), which is remote.
CallerOrigin caller_origin(std::optional<std::string_view> origin_header);

// One request to the ipc scheme, as the engine reported it.
struct CallRequest {
  std::string_view method;
  std::string_view url;
  std::optional<std::string_view> origin_header;
  // The label of the window whose web view made the request; empty when the
  // web view belongs to no window of ours.
  std::string_view window_label;
};

struct CallReply {
  enum class Kind { Value, Refused, Unsupported, BadRequest } kind;
  // The JSON text of the result for Value; otherwise the error text.
  std::string body;

  int status() const;
  const char *content_type() const;
};

// Runs a command the authority has granted. Returns the JSON text of its
// result, or nothing when the shell has no handler for it.
using CommandRunner = std::function<std::optional<std::string>(const commands::Command &)>;

// Decides one call: malformed requests are turned away, the authority decides
// with the caller's window label (also the web view's: each window holds one)
// and origin, and granted commands go to `run` unless this platform cannot
// carry them out.
CallReply answer_call(const CommandAuthority &authority, const CallRequest &request,
                      const CommandRunner &run);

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

// Writing JSON values.
namespace json {
std::string string(std::string_view text); // invalid UTF-8 and NUL become U+FFFD
std::string number(double value);
std::string boolean(bool value);
inline constexpr std::string_view null = "null";
std::string object(const std::vector<std::pair<std::string_view, std::string>> &members);
std::string array(const std::vector<std::string> &items);
} // namespace json

// The two document-start scripts: the page-world one defines the flag and the
// call function; the one in `script_world` makes the requests.
std::string_view page_script();
std::string_view transport_script();

} // namespace morvane::bridge

namespace morvane::gtk {

class GtkApp;

// Registers the ipc scheme on the engine's web context, and the app-local
// scheme as local. Called once, when the web context is made.
void install_bridge(WebKitWebContext *context, GtkApp *app);

// A content manager holding the bridge scripts, for a new web view.
GObjectPtr<WebKitUserContentManager> make_bridge_content_manager();

} // namespace morvane::gtk
