/*
 * Carries a page's command call to the shell and its answer back. The page-world script turns a
 * call into a DOM event holding a numbered JSON message; the isolated-world script posts it to the
 * ipc origin and returns the response as a second event, whose number picks the promise to settle.
 * In the shell, answer_call decodes the key from the URL, asks the authority, and only then parses
 * the body and runs the command. The reply's status tells the transport script whether to resolve
 * or reject.
 */
#include "lib/bridge_protocol.hpp"

#include "lib/navigation.hpp"
#include "lib/texts.hpp"

#include "base/glib_ptr.hpp"

#include <memory>

namespace morvane::bridge {

namespace {

// clang-format off
constexpr std::string_view kPageScript = R"JS((function () {
  "use strict";
  // Taken before any script of the page runs, so that a page replacing them
  // later changes nothing here.
  var define = Object.defineProperty;
  var addListener = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var PromiseType = Promise;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var doc = document;
  var pending = Object.create(null);
  var last = 0;

  addListener.call(doc, "__morvane_shell_reply__", function (event) {
    var reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    var call = reply !== null && typeof reply === "object" ? pending[reply.id] : undefined;
    if (!call) return;
    delete pending[reply.id];
    if (reply.ok === true) call.resolve(reply.value); else call.reject(reply.error);
  });

  function invoke(key, args) {
    return new PromiseType(function (resolve, reject) {
      var id = ++last;
      var message;
      try {
        message = stringify({ id: id, key: toText(key), args: args === undefined ? null : args });
      } catch (e) {
        reject("the arguments of " + toText(key) + " are not JSON: " + e);
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      dispatch.call(doc, new Custom("__morvane_shell_call__", { detail: message }));
    });
  }

  define(window, "__MORVANE_SHELL__",
         { value: true, writable: false, enumerable: false, configurable: false });
  define(window, "__MORVANE_SHELL_INVOKE__",
         { value: invoke, writable: false, enumerable: false, configurable: false });
})();
)JS";

// Runs in the isolated world: page scripts cannot reach its globals, so fetch
// and JSON here are the engine's own.
constexpr std::string_view kTransportScript = R"JS((function () {
  "use strict";
  var doc = document;
  function reply(id, ok, payload) {
    var message = ok ? { id: id, ok: true, value: payload } : { id: id, ok: false, error: payload };
    doc.dispatchEvent(new CustomEvent("__morvane_shell_reply__", { detail: JSON.stringify(message) }));
  }
  doc.addEventListener("__morvane_shell_call__", function (event) {
    var call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (call === null || typeof call !== "object" || typeof call.key !== "string") return;
    var id = call.id;
    var url = null;
    // An empty key, one with a NUL and one with a lone surrogate name no
    // command, and the shell does not take such a request for a call at all:
    // they are refused here, as the shell refuses any other unknown command.
    if (call.key !== "" && call.key.indexOf("\u0000") === -1) {
      try { url = "ipc://localhost/" + encodeURIComponent(call.key); } catch (e) {}
    }
    if (url === null) {
      reply(id, false, __REFUSED_BEFORE_KEY__ + call.key + __REFUSED_AFTER_KEY__);
      return;
    }
    fetch(url, { method: "POST", body: JSON.stringify(call.args), credentials: "omit",
                 cache: "no-store", redirect: "error", referrerPolicy: "no-referrer" })
      .then(function (response) {
        return response.text().then(function (text) {
          if (response.ok) reply(id, true, JSON.parse(text)); else reply(id, false, text);
        });
      })
      .catch(function (error) { reply(id, false, "the shell did not answer: " + error); });
  });
})();
)JS";
// clang-format on

// The transport script with the refusal text filled in from lib/texts.hpp.
std::string make_transport_script() {
  std::string script(kTransportScript);
  // Writing the text as a JSON string supplies the quotes and escapes, so the placeholders stand
  // bare in the script and the result is a complete string literal there.
  const auto fill = [&script](std::string_view placeholder, std::string_view text) {
    const std::string literal = json::write(json::string(text));
    // Replaces the first occurrence only. A placeholder that is absent from the script makes find
    // return npos, and replace then throws std::out_of_range, so the names here and in the script
    // must change together.
    script.replace(script.find(placeholder), placeholder.size(), literal);
  };
  fill("__REFUSED_BEFORE_KEY__", texts::refused_before_key);
  fill("__REFUSED_AFTER_KEY__", texts::refused_after_key);
  return script;
}

} // namespace

std::optional<std::string> call_key(std::string_view url) {
  const std::string prefix = std::string(ipc_origin) + "/";
  if (!url.starts_with(prefix))
    return std::nullopt;
  url.remove_prefix(prefix.size());
  // A NUL would end the text GLib reads, so the rest would go unchecked.
  if (url.find_first_of(std::string_view("/?#\0", 4)) != std::string_view::npos)
    return std::nullopt;
  // The GLib call needs NUL-terminated text, which a string_view does not promise.
  const std::string escaped(url);
  // NULL for a malformed escape or an escaped NUL.
  GCharPtr key(g_uri_unescape_string(escaped.c_str(), nullptr));
  // No key names no command: such a request is not a call at all.
  if (!key || !*key || !g_utf8_validate(key.get(), -1, nullptr))
    return std::nullopt;
  return std::string(key.get());
}

CallerOrigin caller_origin(std::optional<std::string_view> origin_header) {
  // The comparison is byte for byte, so a different case or a trailing slash already makes the
  // caller remote.
  if (origin_header && *origin_header == app_origin)
    return CallerOrigin{CallerOrigin::Kind::Local, {}};
  return CallerOrigin{CallerOrigin::Kind::Remote, std::string(origin_header.value_or(""))};
}

int CallReply::status() const {
  // Of these codes only 200 makes response.ok true in the transport script; with the others the
  // body reaches the page as the rejection text.
  switch (kind) {
  case Kind::Value:
    return 200;
  case Kind::Refused:
    return 403;
  case Kind::Unsupported:
    return 501;
  case Kind::BadRequest:
    break;
  }
  return 400;
}

const char *CallReply::content_type() const {
  return kind == Kind::Value ? "application/json" : "text/plain; charset=utf-8";
}

CallReply answer_call(const CommandAuthority &authority, const CallRequest &request,
                      const CommandRunner &run) {
  // The method and key are checked before the authority is asked, so a malformed request gets 400
  // whatever its caller may do.
  if (request.method != "POST")
    return {CallReply::Kind::BadRequest, "bridge calls are POST requests"};
  const std::optional<std::string> key = call_key(request.url);
  if (!key)
    return {CallReply::Kind::BadRequest, "not a bridge call: " + std::string(request.url)};

  const CommandCall call{.key = *key,
                         .window_label = request.window_label,
                         .webview_label = request.window_label,
                         .origin = caller_origin(request.origin_header)};
  // A value here is the refusal text and an empty optional means granted, so the branch is taken
  // for the refused call.
  if (std::optional<std::string> refused = authority.resolve_access(call))
    return {CallReply::Kind::Refused, std::move(*refused)};

  // Empty text is not valid JSON, so it becomes null before the reader sees it. The page's own
  // calls without arguments arrive as the text "null" instead.
  std::optional<json::Value> args =
      request.body.empty() ? std::optional<json::Value>(json::null()) : json::read(request.body);
  if (!args)
    return {CallReply::Kind::BadRequest, "the arguments of " + *key + " are not JSON"};

  // The lookup yields nullptr for a key that is not in the command table. That leaves `value`
  // empty, just as a runner without a handler does, so both cases end in the same 501 reply.
  const commands::Command *command = commands::find_command(*key);
  std::optional<json::Value> value;
  if (command)
    value = run(*command, *args);
  if (!value)
    return {CallReply::Kind::Unsupported, texts::command_unsupported(*key)};
  return {CallReply::Kind::Value, json::write(*value)};
}

std::string_view page_script() { return kPageScript; }

std::string_view transport_script() {
  // Filled in once, on the first call, and kept until the program ends: the returned view points
  // into this string, so a plain local would leave it dangling.
  static const std::string script = make_transport_script();
  return script;
}

} // namespace morvane::bridge
