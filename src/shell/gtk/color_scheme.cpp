#include "shell/gtk/color_scheme.hpp"

#include "base/log.hpp"
#include "lib/color_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace morvane::gtk {

namespace cs = morvane::color_scheme;

namespace {
constexpr const char *prefer_dark_property = "gtk-application-prefer-dark-theme";

// Milliseconds from `since` (monotonic microseconds) until now, as text.
std::string ms_since(gint64 since) {
  return std::to_string((g_get_monotonic_time() - since) / 1000) + " ms";
}
} // namespace

struct DesktopColorScheme::State {
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  GObjectPtr<GDBusConnection> bus; // null without a session bus
  guint subscription = 0;
  guint watch = 0;
  gint64 asked_at = g_get_monotonic_time();
  bool answered = false;      // the first read has come back, with a value or an error
  bool portal_absent = false; // the portal's name has been seen without an owner
  // Raised by every read and by every change the portal signals, so that a
  // read's late reply never undoes a newer value.
  guint64 generation = 0;
  bool overriding = false; // the setting holds the desktop's choice, not the user's

  void apply(cs::Preference preference) {
    GtkSettings *settings = gtk_settings_get_default();
    if (!settings)
      return;
    if (preference == cs::Preference::NoPreference) {
      // The user's own value (settings.ini, the session's settings) again.
      if (overriding)
        gtk_settings_reset_property(settings, prefer_dark_property);
      overriding = false;
      return;
    }
    // Set as the application's value even where it equals the user's, so
    // that it holds should the session's value change meanwhile.
    overriding = true;
    g_object_set(settings, prefer_dark_property, gboolean(preference == cs::Preference::Dark),
                 nullptr);
  }
};

namespace {

using State = DesktopColorScheme::State;

// What an asynchronous call carries: the state, if it still exists when the
// reply comes, the read it belongs to and the method it called.
struct Call {
  std::weak_ptr<State> state;
  guint64 generation;
  bool read_one;
};

void read(const std::shared_ptr<State> &state, bool read_one);

void read_finished(GObject *source, GAsyncResult *result, gpointer data) {
  const auto call = take_callback_data<Call>(data);
  ErrorSlot error;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  auto state = call->state.lock();
  if (!state || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  // A portal older than ReadOne (version 1) has only Read, which answers
  // with the value in one more variant.
  if (call->read_one && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
      call->generation == state->generation) {
    read(state, false);
    return;
  }
  if (!state->answered) {
    log::debug("desktop colour preference: the portal's first answer after " +
               ms_since(state->asked_at) + (error ? std::string(": ") + error.message() : ""));
  }
  state->answered = true;
  if (call->generation == state->generation) {
    // No portal, no such setting, or a reply of a form it should not have:
    // no preference.
    state->apply(reply ? cs::from_read_reply(reply.get()) : cs::Preference::NoPreference);
  }
}

void read(const std::shared_ptr<State> &state, bool read_one) {
  if (read_one)
    ++state->generation;
  // The portal may be started by the bus for this call (it is on GNOME and
  // Plasma): no NO_AUTO_START.
  g_dbus_connection_call(state->bus.get(), cs::portal_bus_name, cs::portal_object_path,
                         cs::portal_interface, read_one ? "ReadOne" : "Read",
                         g_variant_new("(ss)", cs::appearance_namespace, cs::color_scheme_key),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         state->cancellable.get(), read_finished,
                         callback_data<Call>(Call{state, state->generation, read_one}));
}

void setting_changed(GDBusConnection *, const char *, const char *, const char *, const char *,
                     GVariant *parameters, gpointer data) {
  auto state = static_cast<std::weak_ptr<State> *>(data)->lock();
  if (!state)
    return;
  if (const auto preference = cs::from_setting_changed(parameters)) {
    ++state->generation;
    state->answered = true;
    state->apply(*preference);
  }
}

void portal_appeared(GDBusConnection *, const char *, const char *, gpointer data) {
  auto state = static_cast<std::weak_ptr<State> *>(data)->lock();
  // Only a portal that starts (or starts again) after the first read needs
  // asking; the first read itself is under way when the name shows first.
  if (state && state->portal_absent) {
    state->portal_absent = false;
    read(state, true);
  }
}

void portal_vanished(GDBusConnection *connection, const char *, gpointer data) {
  auto state = static_cast<std::weak_ptr<State> *>(data)->lock();
  if (!state || !connection)
    return;
  state->portal_absent = true;
  // A portal that went away leaves no preference behind. A read under way
  // (one that starts the portal, say) still counts: its generation stays.
  state->apply(cs::Preference::NoPreference);
}

// Listens for the portal's changes and asks for its current value.
void follow_portal(const std::shared_ptr<State> &state) {
  GDBusConnection *connection = state->bus.get();
  state->subscription = g_dbus_connection_signal_subscribe(
      connection, cs::portal_bus_name, cs::portal_interface, "SettingChanged",
      cs::portal_object_path, cs::appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, setting_changed,
      callback_data<std::weak_ptr<State>>(state), destroy_callback_data<std::weak_ptr<State>>);
  read(state, true);
  state->watch = g_bus_watch_name_on_connection(
      connection, cs::portal_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE, portal_appeared,
      portal_vanished, callback_data<std::weak_ptr<State>>(state),
      destroy_callback_data<std::weak_ptr<State>>);
}

} // namespace

DesktopColorScheme::DesktopColorScheme(GDBusConnection *session_bus)
    : state_(std::make_shared<State>()) {
  if (!session_bus) {
    // No session bus: no portal to ask; the toolkit's own settings apply.
    state_->answered = true;
    return;
  }
  state_->bus = retain(session_bus);
  follow_portal(state_);
}

DesktopColorScheme::~DesktopColorScheme() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->watch)
    g_bus_unwatch_name(state_->watch);
  if (state_->subscription)
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

void DesktopColorScheme::wait_for_first_answer(int bound_ms) {
  const gint64 called = g_get_monotonic_time();
  log::debug("desktop colour preference: the first page asks " + ms_since(state_->asked_at) +
             " after the question, " + (state_->answered ? "answered" : "not answered yet"));
  if (state_->answered)
    return;
  // A time-out wakes the loop at the bound even when nothing else happens.
  bool late = false;
  const guint timer = g_timeout_add_once(
      guint(bound_ms), [](gpointer data) { *static_cast<bool *>(data) = true; }, &late);
  while (!state_->answered && !late)
    g_main_context_iteration(nullptr, TRUE);
  if (!late)
    g_source_remove(timer);
  log::debug("desktop colour preference: the first page waited " + ms_since(called) + ", " +
             (state_->answered ? "answered" : "not answered"));
}

} // namespace morvane::gtk
