// The native-command bridge's protocol, as pages and the shell speak it. No
// engine in here: a backend registers the ipc scheme, injects the two scripts
// into every document, and hands each request to `answer_call`.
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
//                                         string, see lib/texts.hpp): refused
//                                         by the command authority, or allowed
//                                         but without a handler on this
//                                         platform.
//
// Both properties are defined on every document (top-level pages and frames)
// before any script of the page runs. `args` is any JSON value.
//
// Why the caller's origin can be trusted, and how the transport was chosen:
// docs/architecture.md, "The native-command bridge".
#pragma once

#include "lib/authority.hpp"
#include "lib/commands.hpp"
#include "lib/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::bridge {

// The scheme and the origin under which pages reach the shell: a call is a
// POST to "ipc://localhost/" followed by the percent-encoded command key, its
// body the JSON text of the arguments.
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
  // The request's body: the JSON text of the arguments; empty means null.
  std::string_view body = {};
};

struct CallReply {
  enum class Kind { Value, Refused, Unsupported, BadRequest } kind;
  // The JSON text of the result for Value; otherwise the error text.
  std::string body;

  int status() const;
  const char *content_type() const;
};

// Runs a command the authority has granted, with the call's arguments.
// Returns its result, or nothing when this platform has no handler for it.
using CommandRunner =
    std::function<std::optional<json::Value>(const commands::Command &, const json::Value &args)>;

// Decides one call: malformed requests are turned away, the authority decides
// with the caller's window label (also the web view's: each window holds one)
// and origin, the arguments of a granted call are read, and the command goes
// to `run`. Only a granted call's arguments are read, so a refused caller
// learns nothing from how its body is taken.
CallReply answer_call(const CommandAuthority &authority, const CallRequest &request,
                      const CommandRunner &run);

// The two document-start scripts: the page-world one defines the flag and the
// call function; the one in `script_world` makes the requests.
std::string_view page_script();
std::string_view transport_script();

} // namespace morvane::bridge
