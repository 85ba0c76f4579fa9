#include "shell/gtk/notifications.hpp"

#include "base/i18n.hpp"
#include "base/log.hpp"
#include "lib/build_config.hpp"
#include "lib/notifications.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/hidden_page.hpp"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::gtk {

namespace {

constexpr const char *service_name = "org.freedesktop.Notifications";
constexpr const char *service_path = "/org/freedesktop/Notifications";
constexpr const char *service_interface = "org.freedesktop.Notifications";

// The notifications on the desktop, by the service's id, and the session bus
// they go over: the application's connection, the only one of the process.
// One per process: the service's ids are per connection.
struct Desktop {
  struct Shown {
    std::string service; // the unique bus name of the service that showed it
    GObjectPtr<WebKitNotification> notification;
  };

  GObjectPtr<GDBusConnection> bus;
  std::map<guint32, Shown> shown;
  // Sent, not yet given an id; true once the page has closed it.
  std::map<WebKitNotification *, bool> sending;
  // What the service on the bus announces it can do (GetCapabilities), once
  // it has answered; asked again when another program takes the service's
  // name. Notifications wait for the answer: it says how the body is read.
  std::optional<std::vector<std::string>> capabilities;
  bool asking = false;
  unsigned owner_changes = 0; // an answer for an earlier owner is dropped
  std::vector<GObjectPtr<WebKitNotification>> waiting;

  std::map<guint32, Shown>::iterator find(WebKitNotification *notification) {
    for (auto it = shown.begin(); it != shown.end(); ++it) {
      if (it->second.notification.get() == notification)
        return it;
    }
    return shown.end();
  }
};

// The service's signals: a click on a notification ("default" action) goes to
// its page; a notification the desktop closed is forgotten. Only the service
// that showed a notification is heard about it: any program on the bus can
// send these signals.
void on_service_signal(GDBusConnection *, const char *sender, const char *, const char *,
                       const char *signal, GVariant *parameters, gpointer data) {
  auto *desktop = static_cast<Desktop *>(data);
  guint32 id = 0;
  const bool clicked = g_strcmp0(signal, "ActionInvoked") == 0 &&
                       g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"));
  const bool closed = g_strcmp0(signal, "NotificationClosed") == 0 &&
                      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"));
  if (!clicked && !closed)
    return;
  g_variant_get_child(parameters, 0, "u", &id);
  auto it = desktop->shown.find(id);
  if (it == desktop->shown.end() ||
      !notifications::from_service(sender ? sender : "", it->second.service))
    return;
  if (clicked) {
    const char *action = nullptr;
    g_variant_get_child(parameters, 1, "&s", &action);
    if (g_strcmp0(action, "default") == 0)
      webkit_notification_clicked(it->second.notification.get());
  } else {
    desktop->shown.erase(it);
  }
}

Desktop *desktop() {
  static Desktop *shared = new Desktop;
  return shared;
}

void send_now(Desktop *d, WebKitNotification *notification);

// The notifications that waited for the service's capabilities go, but those
// the page closed meanwhile.
void send_waiting(Desktop *d) {
  auto waiting = std::move(d->waiting);
  d->waiting.clear();
  for (auto &notification : waiting) {
    const auto it = d->sending.find(notification.get());
    if (it == d->sending.end())
      continue;
    if (it->second) {
      d->sending.erase(it);
      continue;
    }
    send_now(d, notification.get());
  }
}

void on_capabilities(GObject *source, GAsyncResult *result, gpointer data) {
  const auto asked_of = GPOINTER_TO_UINT(data);
  Desktop *d = desktop();
  ErrorSlot error;
  auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (asked_of != d->owner_changes)
    return; // another service took the name meanwhile: it is asked afresh
  d->asking = false;
  std::vector<std::string> capabilities;
  if (reply) {
    GVariantIter *names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    const char *name = nullptr;
    while (g_variant_iter_next(names, "&s", &name))
      capabilities.emplace_back(name);
    g_variant_iter_free(names);
  }
  // No answer: the notifications are sent as plain text, and the service's
  // own answer to them says what went wrong.
  d->capabilities = std::move(capabilities);
  send_waiting(d);
}

// Asks the service what it can do, starting it if it is started on demand.
void ask_capabilities(Desktop *d) {
  if (d->asking)
    return;
  d->asking = true;
  g_dbus_connection_call(d->bus.get(), service_name, service_path, service_interface,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, on_capabilities, GUINT_TO_POINTER(d->owner_changes));
}

// Another program has the service's name, or none: what the last one could
// do no longer holds.
void service_changed(Desktop *d, bool present) {
  ++d->owner_changes;
  d->asking = false;
  d->capabilities.reset();
  if (present || !d->waiting.empty())
    ask_capabilities(d);
}

// Takes the connection the notifications go over, once: the service's signals
// are heard on it from then on, and its capabilities asked as it appears.
void use_bus(Desktop *d, GDBusConnection *bus) {
  if (d->bus || !bus)
    return;
  d->bus = retain(bus);
  g_dbus_connection_signal_subscribe(bus, nullptr, service_interface, nullptr, service_path,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal, d,
                                     nullptr);
  g_bus_watch_name_on_connection(
      bus, service_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection *, const char *, const char *, gpointer data) {
        service_changed(static_cast<Desktop *>(data), true);
      },
      +[](GDBusConnection *, const char *, gpointer data) {
        service_changed(static_cast<Desktop *>(data), false);
      },
      d, nullptr);
}

// Asks the service that showed it to take a notification off the desktop.
void close_on_desktop(const std::string &service, guint32 id) {
  g_dbus_connection_call(desktop()->bus.get(), service.c_str(), service_path, service_interface,
                         "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

struct Sent {
  GObjectPtr<WebKitNotification> notification;
};

void on_notify_reply(GObject *source, GAsyncResult *result, gpointer data) {
  auto sent = take_callback_data<Sent>(data);
  Desktop *d = desktop();
  ErrorSlot error;
  auto reply = adopt(g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source),
                                                                      result, error.out()));
  if (reply && !error)
    g_dbus_message_to_gerror(reply.get(), error.out());
  GVariant *body = reply && !error ? g_dbus_message_get_body(reply.get()) : nullptr;
  if (!error && (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))))
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                        "the service's answer is not a notification id");
  const auto it = d->sending.find(sent->notification.get());
  const bool closed = it != d->sending.end() && it->second;
  if (it != d->sending.end())
    d->sending.erase(it);
  if (error) {
    log::warning(std::string("a notification could not be shown by the desktop's notification "
                             "service: ") +
                 error.message());
    return;
  }
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  const char *service = g_dbus_message_get_sender(reply.get());
  if (id == 0 || !service)
    return;
  if (closed)
    close_on_desktop(service, id);
  else
    d->shown[id] = Desktop::Shown{service, std::move(sent->notification)};
}

// The page closed its notification (or replaced it by one with its tag).
void on_closed(WebKitNotification *notification, gpointer) {
  Desktop *d = desktop();
  if (auto it = d->sending.find(notification); it != d->sending.end()) {
    it->second = true; // closed as soon as the service names it
    return;
  }
  const auto it = d->find(notification);
  if (it == d->shown.end())
    return;
  close_on_desktop(it->second.service, it->first);
  d->shown.erase(it);
}

// Sends `notification` to the service, whose capabilities are known. The
// reply says which program on the bus answered, the one whose signals about
// it are heard.
void send_now(Desktop *d, WebKitNotification *notification) {
  const char *title = webkit_notification_get_title(notification);
  const char *body = webkit_notification_get_body(notification);
  // The page's text is shown as it is, and no longer than a desktop shows:
  // escaped only where the service reads markup.
  const auto texts = notifications::desktop_texts(
      title ? title : "", body ? body : "", d->capabilities.value_or(std::vector<std::string>{}));

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", C_("notification action", "Open"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(build::app_identifier));

  auto message = adopt(
      g_dbus_message_new_method_call(service_name, service_path, service_interface, "Notify"));
  g_dbus_message_set_body(message.get(),
                          g_variant_new("(susssasa{sv}i)", build::product_name, guint32(0),
                                        build::app_identifier, texts.summary.c_str(),
                                        texts.body.c_str(), &actions, &hints, gint32(-1)));
  g_dbus_connection_send_message_with_reply(
      d->bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
      on_notify_reply, callback_data<Sent>(Sent{retain(notification)}));
}

// Sends `notification` once the service has said what it can do.
void send(Desktop *d, WebKitNotification *notification) {
  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
  d->sending[notification] = false;
  if (d->capabilities) {
    send_now(d, notification);
    return;
  }
  d->waiting.push_back(retain(notification));
  ask_capabilities(d);
}

} // namespace

void show_notifications_on_desktop(WebKitWebView *view, GDBusConnection *session_bus) {
  use_bus(desktop(), session_bus);
  // A page shows a burst of notifications at most, then one a second.
  auto limit = std::make_shared<notifications::RateLimit>();
  connect_signal<gboolean(WebKitWebView *, WebKitNotification *)>(
      view, "show-notification",
      [limit](WebKitWebView *v, WebKitNotification *notification) -> gboolean {
        // A hidden page's notification is sent when the page is shown.
        std::shared_ptr<WebKitNotification> kept = retain(notification);
        if (hold_while_hidden(v, handover::HiddenAsk::Notification,
                              [v, kept] {
                                gboolean handled = FALSE;
                                g_signal_emit_by_name(v, "show-notification", kept.get(), &handled);
                              },
                              {}))
          return TRUE;
        Desktop *d = desktop();
        if (!d->bus)
          return FALSE;
        switch (limit->admit(g_get_monotonic_time())) {
        case notifications::RateLimit::Verdict::Show:
          send(d, notification);
          break;
        case notifications::RateLimit::Verdict::DropAndReport:
          log::message("the page shows notifications faster than one a second; "
                       "those over the limit are dropped");
          break;
        case notifications::RateLimit::Verdict::Drop:
          break;
        }
        return TRUE;
      });
}

} // namespace morvane::gtk
