// The bridge's transport in WebKitGTK and the command handlers. Why the
// transport is a fetch from an isolated script world, and why the Origin
// header names the caller: docs/architecture.md, "The native-command bridge".
#include "shell/gtk/bridge.hpp"

#include "base/log.hpp"
#include "lib/context.hpp"
#include "lib/navigation.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/scheme_reply.hpp"

#include <exception>

namespace morvane::bridge {

namespace {

// Page calls arrive as requests on the ipc scheme, and each is answered within the callback that
// receives it. The callback finds the calling window, reads the body and gives bridge::answer_call
// a function that looks the command up in one static table and runs its handler on a snapshot of
// that window. The reply is sent first, and then a process-wide observer, if one is set, is told
// the outcome. The scheme must be registered on the web context with the app as its data, while
// the two scripts are added to each view separately.
CallObserver &observer() {
  static CallObserver instance;
  return instance;
}

} // namespace

// Replaces the observer set before. Passing nullptr leaves an empty std::function, which
// answer_ipc_request tests for before it calls.
void observe_calls(CallObserver fn) { observer() = std::move(fn); }

} // namespace morvane::bridge

namespace morvane::gtk {

namespace {

// The largest call body read; calls take small JSON arguments.
constexpr std::size_t kMaxCallBody = 1 << 20;

// What a handler works on: the calling window and its view.
struct Target {
  // The references and pointers are borrowed from run_command's caller and hold for one handler
  // call only, so a handler must not keep them.
  const ShellContext &context;
  const WindowRecord &record;
  GtkWindow *window;
  GtkWidget *widget;
  WebKitWebView *view;
  int scale;
  GdkSurface *surface; // null before the window is realised
  const json::Value &args;
};

using Handler = json::Value (*)(const Target &);

// Both group and name make the key, as "label" stands under webview and under window. Handlers are
// plain function pointers, so a lambda in the table can capture nothing and gets its data through
// Target.
struct HandlerEntry {
  std::string_view group;
  std::string_view name;
  Handler run;
};

// Takes logical pixels and answers physical ones: 800 x 600 at scale 2 becomes 1600 x 1200.
json::Value size_json(double width, double height, int scale) {
  return json::object(
      {{"width", json::number(width * scale)}, {"height", json::number(height * scale)}});
}

// Only a null pointer becomes JSON null; an empty text stays an empty string.
json::Value optional_string(const char *text) { return text ? json::string(text) : json::null(); }

// Scales by the monitor's own factor, not the calling window's: a monitor at logical x 1920 with
// factor 2 is reported at x 3840.
json::Value monitor_json(GdkMonitor *monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char *name = gdk_monitor_get_connector(monitor);
  // GDK may know no connector name, and then the model stands in. If that is null too,
  // optional_string answers null for the name.
  if (!name)
    name = gdk_monitor_get_model(monitor);
  return json::object({{"name", optional_string(name)},
                       {"position", json::object({{"x", json::number(area.x * scale)},
                                                  {"y", json::number(area.y * scale)}})},
                       {"size", size_json(area.width, area.height, scale)},
                       {"scale_factor", json::number(scale)}});
}

// GTK marks an unset dimension with -1. One such side is enough to make the whole answer null, so
// 400 x -1 gives null and never a half-filled size, while zero passes through as a size.
json::Value size_request_json(const Target &t, int width, int height) {
  if (width < 0 || height < 0)
    return json::null();
  return size_json(width, height, t.scale);
}

// The handlers, by command group. A command missing here has no handler on
// GTK; the bridge answers it as not supported. internal_toggle_devtools has
// none: developer extras are off, so there is no inspector to open.
// clang-format off
constexpr HandlerEntry kHandlers[] = {
    // app: what the shell knows about itself.
    {"app", "name", [](const Target &t) { return json::string(t.context.package_info.name); }},
    {"app", "version",
     [](const Target &t) { return json::string(t.context.package_info.version.to_string()); }},
    {"app", "identifier",
     [](const Target &t) { return json::string(t.context.config.identity.identifier); }},
    {"app", "package_name",
     [](const Target &t) { return json::string(t.context.package_info.package_name); }},
    {"app", "description",
     [](const Target &t) { return json::string(t.context.package_info.description); }},
    {"app", "authors", [](const Target &t) { return json::string(t.context.package_info.authors); }},
    {"app", "runtime_version", [](const Target &) {
       // These functions report the library loaded at run time, not the headers the shell was
       // built with. Parts 2, 44 and 1 give "2.44.1".
       return json::string(std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." +
                           std::to_string(webkit_get_micro_version()));
     }},

    // webview: the calling web view.
    {"webview", "label", [](const Target &t) { return json::string(t.record.label); }},
    {"webview", "size", [](const Target &t) {
       // The view's current allocation, which is 0 x 0 until GTK has laid it out.
       return size_json(gtk_widget_get_width(GTK_WIDGET(t.view)),
                        gtk_widget_get_height(GTK_WIDGET(t.view)), t.scale);
     }},
    {"webview", "position", [](const Target &t) {
       // Zero-initialised rather than by GRAPHENE_POINT_INIT, a compound
       // literal that is not C++.
       graphene_point_t at{};
       graphene_point_t in_window{};
       // Translates the view's top left corner into the window widget's coordinates, so the answer
       // is relative to the window and not to the screen. A view 40 logical pixels down at scale 2
       // answers y as 80. The translation fails when the two widgets share no ancestor, and the
       // answer is then null.
       if (!gtk_widget_compute_point(GTK_WIDGET(t.view), t.widget, &at, &in_window))
         return json::null();
       return json::object({{"x", json::number(double(in_window.x) * t.scale)},
                            {"y", json::number(double(in_window.y) * t.scale)}});
     }},
    {"webview", "zoom_level",
     [](const Target &t) { return json::number(webkit_web_view_get_zoom_level(t.view)); }},

    // window: the calling window.
    {"window", "label", [](const Target &t) { return json::string(t.record.label); }},
    {"window", "title", [](const Target &t) { return optional_string(gtk_window_get_title(t.window)); }},
    {"window", "inner_size", [](const Target &t) {
       // The client area: what the window's child, which holds the web view,
       // is given.
       GtkWidget *child = gtk_window_get_child(t.window);
       // A window without a child is measured as a whole.
       GtkWidget *area = child ? child : t.widget;
       return size_json(gtk_widget_get_width(area), gtk_widget_get_height(area), t.scale);
     }},
    {"window", "outer_size", [](const Target &t) {
       // The window's whole surface. Decorations drawn by the window manager
       // are outside it; GTK 4 does not report them.
       if (!t.surface)
         return size_json(gtk_widget_get_width(t.widget), gtk_widget_get_height(t.widget), t.scale);
       // Surface sizes are in logical pixels, as widget sizes are, so the same factor applies to
       // both branches.
       return size_json(gdk_surface_get_width(t.surface), gdk_surface_get_height(t.surface), t.scale);
     }},
    {"window", "default_size", [](const Target &t) {
       int width = 0;
       int height = 0;
       gtk_window_get_default_size(t.window, &width, &height);
       return size_request_json(t, width, height);
     }},
    {"window", "min_size", [](const Target &t) {
       // The window's minimum is the size request of its web view.
       int width = -1;
       // Both start at GTK's mark for no request, which size_request_json turns into null.
       int height = -1;
       gtk_widget_get_size_request(GTK_WIDGET(t.view), &width, &height);
       return size_request_json(t, width, height);
     }},
    {"window", "scale_factor", [](const Target &t) { return json::number(t.scale); }},
    {"window", "is_maximized",
     [](const Target &t) { return json::boolean(gtk_window_is_maximized(t.window)); }},
    {"window", "is_minimized", [](const Target &t) {
       // The order matters: the surface is null before realisation, and the state may be asked
       // only of a toplevel. Either failing check answers false.
       return json::boolean(t.surface && GDK_IS_TOPLEVEL(t.surface) &&
                            (gdk_toplevel_get_state(GDK_TOPLEVEL(t.surface)) &
                             GDK_TOPLEVEL_STATE_MINIMIZED));
     }},
    {"window", "is_fullscreen",
     [](const Target &t) { return json::boolean(gtk_window_is_fullscreen(t.window)); }},
    {"window", "is_focused",
     [](const Target &t) { return json::boolean(gtk_window_is_active(t.window)); }},
    {"window", "is_decorated",
     [](const Target &t) { return json::boolean(gtk_window_get_decorated(t.window)); }},
    {"window", "is_resizable",
     [](const Target &t) { return json::boolean(gtk_window_get_resizable(t.window)); }},
    {"window", "is_visible",
     [](const Target &t) { return json::boolean(gtk_widget_get_visible(t.widget)); }},
    {"window", "is_closable",
     [](const Target &t) { return json::boolean(gtk_window_get_deletable(t.window)); }},
    {"window", "is_modal",
     [](const Target &t) { return json::boolean(gtk_window_get_modal(t.window)); }},
    {"window", "is_enabled",
     [](const Target &t) { return json::boolean(gtk_widget_get_sensitive(t.widget)); }},
    {"window", "is_hide_on_close",
     [](const Target &t) { return json::boolean(gtk_window_get_hide_on_close(t.window)); }},
    {"window", "icon_name",
     [](const Target &t) { return optional_string(gtk_window_get_icon_name(t.window)); }},
    {"window", "theme", [](const Target &t) {
       gboolean dark = FALSE;
       // g_object_get writes a whole gboolean through the pointer, so the variable must not be a
       // C++ bool, and the nullptr ends the argument list. The setting belongs to the display, so
       // windows on one display answer alike.
       g_object_get(gtk_widget_get_settings(t.widget), "gtk-application-prefer-dark-theme", &dark,
                    nullptr);
       return json::string(dark ? "dark" : "light");
     }},
    {"window", "current_monitor", [](const Target &t) {
       // Without a surface GDK cannot place the window on a monitor. The monitor returned is
       // borrowed, so it is not released here.
       GdkMonitor *monitor =
           t.surface ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(t.widget), t.surface)
                     : nullptr;
       return monitor ? monitor_json(monitor) : json::null();
     }},
    {"window", "available_monitors", [](const Target &t) {
       GListModel *monitors = gdk_display_get_monitors(gtk_widget_get_display(t.widget));
       std::vector<json::Value> items;
       for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
         // The list hands out a new reference for each item, unlike the look-up in
         // current_monitor. adopt takes it over and drops it at the end of the turn.
         auto monitor = adopt(static_cast<GdkMonitor *>(g_list_model_get_item(monitors, i)));
         items.push_back(monitor_json(monitor.get()));
       }
       return json::array(items);
     }},
    {"window", "internal_toggle_maximize", [](const Target &t) {
       // As the title bar's maximise button: only a resizable window changes.
       if (gtk_window_get_resizable(t.window)) {
         // The window manager carries the change out later, so the answer is null and not the new
         // state; is_maximized asked straight afterwards may still give the old one.
         if (gtk_window_is_maximized(t.window))
           gtk_window_unmaximize(t.window);
         else
           gtk_window_maximize(t.window);
       }
       return json::null();
     }},
};
// clang-format on

const HandlerEntry *find_handler(const commands::Command &command) {
  // The pointer returned leads into the static table and stays valid for the whole run.
  for (const HandlerEntry &entry : kHandlers) {
    if (entry.group == command.group && entry.name == command.name)
      return &entry;
  }
  return nullptr;
}

// An empty optional means that no handler ran. It differs from a JSON null, which is a handler's
// proper answer, as for a window without a title.
std::optional<json::Value> run_command(const ShellContext &context, const WindowRecord &record,
                                       const commands::Command &command, const json::Value &args) {
  const HandlerEntry *handler = find_handler(command);
  if (!handler)
    return std::nullopt;
  GtkWidget *widget = GTK_WIDGET(record.window);
  // The initialisers are positional and must follow the order of Target's fields. Scale and
  // surface are read afresh for each call, as both can change while the window lives.
  const Target target{context,
                      record,
                      record.window,
                      widget,
                      record.view,
                      gtk_widget_get_scale_factor(widget),
                      gtk_native_get_surface(GTK_NATIVE(record.window)),
                      args};
  return handler->run(target);
}

// A missing header gives nullopt, while an empty one gives an empty string. The text is copied
// because it belongs to the request's headers.
std::optional<std::string> origin_header(WebKitURISchemeRequest *request) {
  SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
  if (const char *value = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr)
    return std::string(value);
  return std::nullopt;
}

void answer_ipc_request(WebKitURISchemeRequest *request, gpointer data) {
  const auto *app = static_cast<const GtkApp *>(data);
  const std::optional<std::string> origin = origin_header(request);
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  const char *url = webkit_uri_scheme_request_get_uri(request);
  // Null when the app knows no window for this view. The call still goes on, with an empty label,
  // and the callback below then runs no handler.
  const WindowRecord *record = app->find_window(webkit_uri_scheme_request_get_web_view(request));

  // Nothing may unwind into the engine: a failure becomes the page's answer.
  bridge::CallReply reply{bridge::CallReply::Kind::Unsupported, "the shell failed to answer"};
  // Stands until reply.status() replaces it, so an exception inside the try block leaves 500
  // together with the text set above.
  int status = 500;
  // The engine's strings may be null, and a C++ string or view must not be built from a null
  // pointer.
  bridge::CallRequest call{.method = method ? method : "",
                           .url = url ? url : "",
                           .origin_header = origin,
                           .window_label = record ? std::string_view(record->label) : ""};
  try {
    // The limit is 1 << 20, or 1048576 bytes. A body that cannot be read never reaches
    // answer_call, so no command runs for it.
    auto body = read_scheme_request_body(request, kMaxCallBody);
    if (!body) {
      // The exact reason goes to the log alone; the page gets the general text below.
      log::debug("a bridge call to " + std::string(call.url) +
                 " is refused: " + body.error().message);
      reply = {bridge::CallReply::Kind::BadRequest, "the call's arguments could not be read"};
    } else {
      call.body = std::move(body).value();
      reply = bridge::answer_call(app->context().authority, call,
                                  [&](const commands::Command &command,
                                      const json::Value &args) -> std::optional<json::Value> {
                                    // run_command and the handlers use all three without a check
                                    // of their own.
                                    if (!record || !record->window || !record->view)
                                      return std::nullopt;
                                    return run_command(app->context(), *record, command, args);
                                  });
    }
    status = reply.status();
  } catch (const std::exception &e) {
    // An exception saying "bad cast" makes the body "the shell failed to answer: bad cast". One of
    // another type has no text to add and leaves the body as it is.
    reply.body += std::string(": ") + e.what();
  } catch (...) {
  }
  // The caller may read the answer, refusals included: each page learns only
  // what its own call came to.
  HeaderList headers;
  // Echoes the caller's own origin and not a wildcard. A request without the header gets no such
  // permission.
  if (origin)
    headers.emplace_back("Access-Control-Allow-Origin", *origin);
  // Every path above ends here, so a request is finished once. It comes before the observer so
  // that a failing observer cannot hold back the page's answer.
  finish_scheme_request(request, status, reply.content_type(), headers, reply.body);

  if (const bridge::CallObserver &observe = bridge::observer()) {
    try {
      // A URL that yields no key is recorded with an empty one. Anything the observer throws is
      // swallowed, since the caller is the engine's C code.
      observe(bridge::CallRecord{bridge::call_key(call.url).value_or(""), origin.value_or(""),
                                 std::string(call.window_label), reply.kind});
    } catch (...) {
    }
  }
}

} // namespace

// Searches the table that run_command uses, so the two cannot disagree. It needs no window.
bool has_handler(const commands::Command &command) { return find_handler(command) != nullptr; }

void install_bridge(WebKitWebContext *context, GtkApp *app) {
  const std::string scheme(bridge::ipc_scheme);
  // The app goes in as a bare pointer with no destroy function, so it must outlive every request
  // the context can still deliver.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_ipc_request, app, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  // Secure, so that requests from the app-local pages are not mixed content;
  // CORS-enabled, so that the engine sends the Origin header and lets the
  // caller read the answer.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Adds to what the view's content manager already holds, so a second call for the same view would
// inject both scripts twice.
void attach_bridge(WebKitWebView *view) {
  WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(view);
  const std::string page(bridge::page_script());
  const std::string transport(bridge::transport_script());
  const std::string world(bridge::script_world);
  // Injected into frames as well as the top document, before the page's own scripts run. The two
  // null lists mean that no address is filtered out.
  UserScriptPtr page_script(
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // A named world shares the document with the page but not its JavaScript variables, so page code
  // cannot reach or replace what the transport defines there.
  UserScriptPtr transport_script(webkit_user_script_new_for_world(
      transport.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr));
  // The manager takes its own reference to each script, so the local pointers may let go at the
  // end.
  webkit_user_content_manager_add_script(manager, page_script.get());
  webkit_user_content_manager_add_script(manager, transport_script.get());
}

} // namespace morvane::gtk
