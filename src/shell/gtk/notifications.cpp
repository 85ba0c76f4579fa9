#include "shell/gtk/notifications.hpp"

#include "lib/build_config.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

namespace morvane::gtk {

namespace {

constexpr const char *service_name = "org.freedesktop.Notifications";
constexpr const char *service_path = "/org/freedesktop/Notifications";
constexpr const char *service_interface = "org.freedesktop.Notifications";

// The notifications on the desktop, by the service's id, and the session bus
// they went over. One per process: the service's ids are per connection.
struct Desktop {
  GObjectPtr<GDBusConnection> bus;
  std::map<guint32, GObjectPtr<WebKitNotification>> shown;
  // Sent, not yet given an id; true once the page has closed it.
  std::map<WebKitNotification *, bool> sending;

  guint32 id_of(WebKitNotification *notification) const {
    for (const auto &[id, n] : shown) {
      if (n.get() == notification)
        return id;
    }
    return 0;
  }
};

// The service's signals: a click on a notification ("default" action) goes to
// its page; a notification the desktop closed is forgotten.
void on_service_signal(GDBusConnection *, const char *, const char *, const char *,
                       const char *signal, GVariant *parameters, gpointer data) {
  auto *desktop = static_cast<Desktop *>(data);
  guint32 id = 0;
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const char *action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto it = desktop->shown.find(id);
    if (it != desktop->shown.end() && g_strcmp0(action, "default") == 0)
      webkit_notification_clicked(it->second.get());
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    desktop->shown.erase(id);
  }
}

Desktop *desktop() {
  static Desktop *shared = [] {
    auto *d = new Desktop;
    d->bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (d->bus) {
      g_dbus_connection_signal_subscribe(d->bus.get(), nullptr, service_interface, nullptr,
                                         service_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         on_service_signal, d, nullptr);
    }
    return d;
  }();
  return shared;
}

void close_on_desktop(guint32 id) {
  g_dbus_connection_call(desktop()->bus.get(), service_name, service_path, service_interface,
                         "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

struct Sent {
  GObjectPtr<WebKitNotification> notification;
};

void on_notify_reply(GObject *source, GAsyncResult *result, gpointer data) {
  auto sent = take_callback_data<Sent>(data);
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply) {
    desktop()->sending.erase(sent->notification.get());
    g_printerr("Morvane CRM: a notification could not be shown by the desktop's notification "
               "service: %s\n",
               error.message());
    return;
  }
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  Desktop *d = desktop();
  const auto it = d->sending.find(sent->notification.get());
  const bool closed = it != d->sending.end() && it->second;
  if (it != d->sending.end())
    d->sending.erase(it);
  if (id == 0)
    return;
  if (closed)
    close_on_desktop(id);
  else
    d->shown[id] = std::move(sent->notification);
}

// The page closed its notification (or replaced it by one with its tag).
void on_closed(WebKitNotification *notification, gpointer) {
  Desktop *d = desktop();
  if (auto it = d->sending.find(notification); it != d->sending.end()) {
    it->second = true; // closed as soon as the service names it
    return;
  }
  const guint32 id = d->id_of(notification);
  if (id == 0)
    return;
  close_on_desktop(id);
  d->shown.erase(id);
}

gboolean on_show_notification(WebKitWebView *, WebKitNotification *notification, gpointer) {
  Desktop *d = desktop();
  if (!d->bus)
    return FALSE;
  const char *title = webkit_notification_get_title(notification);
  const char *body = webkit_notification_get_body(notification);
  // Services may read the body as markup; the page's text is shown as it is.
  GCharPtr plain_body(g_markup_escape_text(body ? body : "", -1));

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(build::app_identifier));

  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
  d->sending[notification] = false;
  g_dbus_connection_call(d->bus.get(), service_name, service_path, service_interface, "Notify",
                         g_variant_new("(susssasa{sv}i)", build::product_name, guint32(0),
                                       build::app_identifier, title ? title : "", plain_body.get(),
                                       &actions, &hints, gint32(-1)),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_notify_reply, callback_data<Sent>(Sent{retain(notification)}));
  return TRUE;
}

} // namespace

void show_notifications_on_desktop(WebKitWebView *view) {
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

} // namespace morvane::gtk
