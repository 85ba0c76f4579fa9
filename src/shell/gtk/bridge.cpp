// How a page call reaches the shell, and why the shell can trust what it
// learns about the caller.
//
// Transport. The page-world script hands each call, as a JSON string in a
// CustomEvent on its own document, to a second script that runs in an
// isolated script world of the same frame. That script sends the call as a
// fetch POST to "ipc://localhost/<key>", a custom scheme registered as secure
// and CORS-enabled, and hands the answer back the same way. The shell answers
// the request in `answer_ipc_request`.
//
// Who is calling. The caller's origin is the Origin header the engine puts on
// the request, which is the origin of the document (frame) whose script made
// the fetch; page script cannot set that header. The caller's window is the
// window holding the web view the engine names for the request. Nothing the
// page sends (key aside) enters the decision, and the command authority makes
// it. Measured with WebKitGTK 2.50.6 on this machine:
//
// - A fetch from the page's own world to ipc://localhost is blocked by the
//   embedded pages' policy ("connect-src 'self' https://..." does not list
//   the ipc scheme), so the page world cannot be the transport there. The same
//   fetch from a script in an isolated world (webkit_user_script_new_for_world)
//   is not held to the page's policy and carries the document's Origin:
//   "morvane://localhost" from an app-local page, "http://127.0.0.1:PORT" from
//   a loopback page, "http://localhost:PORT" from that page's iframe of the
//   other loopback origin, and "null" from a sandboxed srcdoc iframe; a
//   no-cors POST made by page script arrives with no Origin at all. The
//   isolated world also reaches other origins past the policy, which is why
//   the transport script fetches the fixed ipc URL and nothing else.
// - A CustomEvent whose detail is a string crosses from the page world to the
//   isolated world intact.
// - Script message handlers (also with reply, and scoped to the isolated
//   world) work, but the native side learns neither the sending frame nor its
//   origin, only the web view. The web view's URI names the page being loaded,
//   not the document that called: it becomes the new URL as soon as the shell
//   itself loads one, and a page-initiated navigation changes it on commit. A
//   decision based on it would grant calls that a remote page makes while the
//   view navigates to the app-local origin. The Origin header does not have
//   that race: every request a remote page sent during such a navigation
//   arrived with the remote origin.
// - Registering the app-local scheme as local keeps pages of other schemes
//   from framing it, loading images from it and navigating to it (the
//   navigation never reaches the policy decision), so an app-local document
//   exists only where the shell itself loads one, or inside another app-local
//   page. The splash page, its config.js, its no-cors probe to the target and
//   its hand-over by location.replace work as before, and the Origin of its
//   requests stays "morvane://localhost".
//
// So a remote page gets no grant by forging an origin (headers it may set do
// not include Origin, and the body is not read for it), by calling from an
// iframe (the frame's own origin is sent), or by calling while the view
// navigates to the app-local origin (its requests carry its own origin).
#include "shell/gtk/bridge.hpp"

#include "lib/context.hpp"
#include "lib/navigation.hpp"
#include "shell/gtk/backend.hpp"

#include <libsoup/soup.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

namespace morvane::bridge {

using gtk::GCharPtr;

namespace {

constexpr std::string_view kUnsupportedSuffix = " is not supported on this platform";

CallObserver &observer() {
  static CallObserver instance;
  return instance;
}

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
      reply(id, false, "Command " + call.key + " not allowed by ACL");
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

} // namespace

std::optional<std::string> call_key(std::string_view url) {
  const std::string prefix = std::string(ipc_origin) + "/";
  if (!url.starts_with(prefix))
    return std::nullopt;
  url.remove_prefix(prefix.size());
  // A NUL would end the text GLib reads, so the rest would go unchecked.
  if (url.find_first_of(std::string_view("/?#\0", 4)) != std::string_view::npos)
    return std::nullopt;
  const std::string escaped(url);
  // NULL for a malformed escape or an escaped NUL.
  GCharPtr key(g_uri_unescape_string(escaped.c_str(), nullptr));
  // No key names no command: such a request is not a call at all.
  if (!key || !*key || !g_utf8_validate(key.get(), -1, nullptr))
    return std::nullopt;
  return std::string(key.get());
}

CallerOrigin caller_origin(std::optional<std::string_view> origin_header) {
  if (origin_header && *origin_header == app_origin)
    return CallerOrigin{CallerOrigin::Kind::Local, {}};
  return CallerOrigin{CallerOrigin::Kind::Remote, std::string(origin_header.value_or(""))};
}

int CallReply::status() const {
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
  if (request.method != "POST")
    return {CallReply::Kind::BadRequest, "bridge calls are POST requests"};
  const std::optional<std::string> key = call_key(request.url);
  if (!key)
    return {CallReply::Kind::BadRequest, "not a bridge call: " + std::string(request.url)};

  const CommandCall call{.key = *key,
                         .window_label = request.window_label,
                         .webview_label = request.window_label,
                         .origin = caller_origin(request.origin_header)};
  if (std::optional<std::string> refused = authority.resolve_access(call))
    return {CallReply::Kind::Refused, std::move(*refused)};

  const commands::Command *command = commands::find_command(*key);
  std::optional<std::string> value;
  if (command && command->supported_on_gtk)
    value = run(*command);
  if (!value)
    return {CallReply::Kind::Unsupported, "Command " + *key + std::string(kUnsupportedSuffix)};
  return {CallReply::Kind::Value, std::move(*value)};
}

void observe_calls(CallObserver fn) { observer() = std::move(fn); }

namespace json {

std::string string(std::string_view text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  std::string out = "\"";
  for (const char *p = valid.get(); *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
        out += escape;
      } else {
        out += char(c);
      }
    }
  }
  out += '"';
  return out;
}

std::string number(double value) {
  if (!std::isfinite(value))
    return std::string(null);
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr(buffer, sizeof buffer, value);
}

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string object(const std::vector<std::pair<std::string_view, std::string>> &members) {
  std::string out = "{";
  for (const auto &[name, value] : members) {
    if (out.size() > 1)
      out += ',';
    out += string(name);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

std::string array(const std::vector<std::string> &items) {
  std::string out = "[";
  for (const std::string &item : items) {
    if (out.size() > 1)
      out += ',';
    out += item;
  }
  out += ']';
  return out;
}

} // namespace json

std::string_view page_script() { return kPageScript; }
std::string_view transport_script() { return kTransportScript; }

} // namespace morvane::bridge

namespace morvane::gtk {

namespace {

namespace json = bridge::json;

std::string size_json(double width, double height, int scale) {
  return json::object(
      {{"width", json::number(width * scale)}, {"height", json::number(height * scale)}});
}

std::string optional_string(const char *text) {
  return text ? json::string(text) : std::string(json::null);
}

std::string monitor_json(GdkMonitor *monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char *name = gdk_monitor_get_connector(monitor);
  if (!name)
    name = gdk_monitor_get_model(monitor);
  return json::object({{"name", optional_string(name)},
                       {"position", json::object({{"x", json::number(area.x * scale)},
                                                  {"y", json::number(area.y * scale)}})},
                       {"size", size_json(area.width, area.height, scale)},
                       {"scale_factor", json::number(scale)}});
}

// The handlers of the queries GTK can answer, and the maximise toggle. A
// command missing here has no handler; the bridge answers it as not supported.
std::optional<std::string> run_command(const ShellContext &context, const WindowRecord &record,
                                       const commands::Command &command) {
  GtkWindow *window = record.window;
  GtkWidget *widget = GTK_WIDGET(window);
  WebKitWebView *view = record.view;
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
  const std::string_view group = command.group;
  const std::string_view name = command.name;

  if (group == "app") {
    const PackageInfo &package = context.package_info;
    if (name == "name")
      return json::string(package.name);
    if (name == "version")
      return json::string(package.version.to_string());
    if (name == "identifier")
      return json::string(context.config.identity.identifier);
    if (name == "package_name")
      return json::string(package.package_name);
    if (name == "description")
      return json::string(package.description);
    if (name == "authors")
      return json::string(package.authors);
    if (name == "runtime_version") {
      return json::string(std::to_string(webkit_get_major_version()) + "." +
                          std::to_string(webkit_get_minor_version()) + "." +
                          std::to_string(webkit_get_micro_version()));
    }
    return std::nullopt;
  }

  if (group == "webview") {
    if (name == "label")
      return json::string(record.label);
    if (name == "size") {
      return size_json(gtk_widget_get_width(GTK_WIDGET(view)),
                       gtk_widget_get_height(GTK_WIDGET(view)), scale);
    }
    if (name == "position") {
      // Zero-initialised rather than by GRAPHENE_POINT_INIT, a compound
      // literal that is not C++.
      graphene_point_t at{};
      graphene_point_t in_window{};
      if (!gtk_widget_compute_point(GTK_WIDGET(view), widget, &at, &in_window))
        return std::string(json::null);
      return json::object({{"x", json::number(double(in_window.x) * scale)},
                           {"y", json::number(double(in_window.y) * scale)}});
    }
    if (name == "zoom_level")
      return json::number(webkit_web_view_get_zoom_level(view));
    return std::nullopt;
  }

  if (group != "window")
    return std::nullopt;
  if (name == "label")
    return json::string(record.label);
  if (name == "title")
    return optional_string(gtk_window_get_title(window));
  if (name == "inner_size") {
    // The client area: what the window's child, the web view, is given.
    GtkWidget *child = gtk_window_get_child(window);
    GtkWidget *area = child ? child : widget;
    return size_json(gtk_widget_get_width(area), gtk_widget_get_height(area), scale);
  }
  if (name == "outer_size") {
    // The window's whole surface. Decorations drawn by the window manager are
    // outside it; GTK 4 does not report them.
    if (!surface)
      return size_json(gtk_widget_get_width(widget), gtk_widget_get_height(widget), scale);
    return size_json(gdk_surface_get_width(surface), gdk_surface_get_height(surface), scale);
  }
  if (name == "default_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    if (width < 0 || height < 0)
      return std::string(json::null);
    return size_json(width, height, scale);
  }
  if (name == "min_size") {
    // The window's minimum is the size request of its web view.
    int width = -1;
    int height = -1;
    gtk_widget_get_size_request(GTK_WIDGET(view), &width, &height);
    if (width < 0 || height < 0)
      return std::string(json::null);
    return size_json(width, height, scale);
  }
  if (name == "scale_factor")
    return json::number(scale);
  if (name == "is_maximized")
    return json::boolean(gtk_window_is_maximized(window));
  if (name == "is_minimized") {
    const bool minimized =
        surface && GDK_IS_TOPLEVEL(surface) &&
        (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    return json::boolean(minimized);
  }
  if (name == "is_fullscreen")
    return json::boolean(gtk_window_is_fullscreen(window));
  if (name == "is_focused")
    return json::boolean(gtk_window_is_active(window));
  if (name == "is_decorated")
    return json::boolean(gtk_window_get_decorated(window));
  if (name == "is_resizable")
    return json::boolean(gtk_window_get_resizable(window));
  if (name == "is_visible")
    return json::boolean(gtk_widget_get_visible(widget));
  if (name == "is_closable")
    return json::boolean(gtk_window_get_deletable(window));
  if (name == "is_modal")
    return json::boolean(gtk_window_get_modal(window));
  if (name == "is_enabled")
    return json::boolean(gtk_widget_get_sensitive(widget));
  if (name == "is_hide_on_close")
    return json::boolean(gtk_window_get_hide_on_close(window));
  if (name == "icon_name")
    return optional_string(gtk_window_get_icon_name(window));
  if (name == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &dark,
                 nullptr);
    return json::string(dark ? "dark" : "light");
  }
  if (name == "current_monitor") {
    GdkMonitor *monitor =
        surface ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(widget), surface)
                : nullptr;
    return monitor ? monitor_json(monitor) : std::string(json::null);
  }
  if (name == "available_monitors") {
    GListModel *monitors = gdk_display_get_monitors(gtk_widget_get_display(widget));
    std::vector<std::string> items;
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
      auto monitor = adopt(static_cast<GdkMonitor *>(g_list_model_get_item(monitors, i)));
      items.push_back(monitor_json(monitor.get()));
    }
    return json::array(items);
  }
  if (name == "internal_toggle_maximize") {
    // As the title bar's maximise button: only a resizable window changes.
    if (gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    }
    return std::string(json::null);
  }
  // internal_toggle_devtools has no handler: developer extras are off, so
  // there is no inspector to open.
  return std::nullopt;
}

void finish_request(WebKitURISchemeRequest *request, int status, const char *content_type,
                    const std::string &body, std::optional<std::string_view> allow_origin) {
  GBytes *bytes = g_bytes_new(body.data(), body.size());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), guint(status),
                                        soup_status_get_phrase(guint(status)));
  webkit_uri_scheme_response_set_content_type(reply.get(), content_type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The caller may read the answer, refusals included: each page learns only
  // what its own call came to.
  if (allow_origin)
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(*allow_origin).c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void answer_ipc_request(WebKitURISchemeRequest *request, gpointer data) {
  const auto *app = static_cast<const GtkApp *>(data);
  std::optional<std::string_view> origin;
  SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
  if (const char *value = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr)
    origin = value;
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  const char *url = webkit_uri_scheme_request_get_uri(request);
  const WindowRecord *record = app->find_window(webkit_uri_scheme_request_get_web_view(request));
  const bridge::CallRequest call{.method = method ? method : "",
                                 .url = url ? url : "",
                                 .origin_header = origin,
                                 .window_label = record ? std::string_view(record->label) : ""};

  // Nothing may unwind into the engine: a failure becomes the page's answer.
  bridge::CallReply reply{bridge::CallReply::Kind::Unsupported, "the shell failed to answer"};
  int status = 500;
  try {
    reply =
        bridge::answer_call(app->context().authority, call,
                            [&](const commands::Command &command) -> std::optional<std::string> {
                              if (!record || !record->window || !record->view)
                                return std::nullopt;
                              return run_command(app->context(), *record, command);
                            });
    status = reply.status();
  } catch (const std::exception &e) {
    reply.body += std::string(": ") + e.what();
  } catch (...) {
  }
  finish_request(request, status, reply.content_type(), reply.body, origin);

  if (const bridge::CallObserver &observe = bridge::observer()) {
    try {
      observe(bridge::CallRecord{bridge::call_key(call.url).value_or(""),
                                 std::string(origin.value_or("")), std::string(call.window_label),
                                 reply.kind});
    } catch (...) {
    }
  }
}

} // namespace

void install_bridge(WebKitWebContext *context, GtkApp *app) {
  const std::string scheme(bridge::ipc_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_ipc_request, app, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  // Secure, so that requests from the app-local pages are not mixed content;
  // CORS-enabled, so that the engine sends the Origin header and lets the
  // caller read the answer.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Only app-local pages may frame, embed or navigate to app-local pages; see
  // the notes at the top of this file.
  webkit_security_manager_register_uri_scheme_as_local(security, std::string(app_scheme).c_str());
}

GObjectPtr<WebKitUserContentManager> make_bridge_content_manager() {
  auto manager = adopt(webkit_user_content_manager_new());
  const std::string page(bridge::page_script());
  const std::string transport(bridge::transport_script());
  const std::string world(bridge::script_world);
  WebKitUserScript *page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript *transport_script = webkit_user_script_new_for_world(
      transport.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(manager.get(), page_script);
  webkit_user_content_manager_add_script(manager.get(), transport_script);
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(transport_script);
  return manager;
}

} // namespace morvane::gtk
