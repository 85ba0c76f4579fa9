// The window around a view: title, size and icon, the overlay that holds the
// views and the shell's own widgets over the page, the window's keys, and its
// record.
#include "shell/gtk/backend.hpp"
#include "shell/gtk/client_area.hpp"
#include "shell/gtk/close_guard.hpp"
#include "shell/gtk/keys.hpp"
#include "shell/gtk/overlay_layout.hpp"
#include "shell/gtk/widget_colours.hpp"
#include "shell/gtk/window_icon.hpp"
#include "shell/gtk/window_sight.hpp"

#include <cmath>
#include <utility>

namespace morvane::gtk {

namespace {

// The toolkit binds Ctrl+Shift+I and Ctrl+Shift+D on every window to its own
// interactive debugger (switched on in Debian's default settings). Developer
// tools are off in this shell, so the window stops those two keys on their
// way up, after the page has had them and before the toolkit's bindings.
void keep_toolkit_debugger_shut(GtkWindow *window) {
  GtkEventController *keys = gtk_event_controller_key_new();
  gtk_event_controller_set_name(keys, "morvane-no-debugger-keys");
  connect_signal<gboolean(GtkEventControllerKey *, guint, guint, GdkModifierType)>(
      keys, "key-pressed",
      [](GtkEventControllerKey *, guint keyval, guint, GdkModifierType state) -> gboolean {
        const auto mods = state & gtk_accelerator_get_default_mod_mask();
        const guint key = gdk_keyval_to_lower(keyval);
        return mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) &&
               (key == GDK_KEY_i || key == GDK_KEY_d);
      });
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

} // namespace

// The window and its overlay, still without a view; its record is erased when
// the window is destroyed.
WindowRecord &GtkApp::open_window(const shell::WindowConfig &config) {
  auto *window = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_resizable(window, config.resizable);
  auto *overlay = GTK_OVERLAY(gtk_overlay_new());
  // Screen readers would read the overlay by its class name.
  gtk_accessible_update_property(GTK_ACCESSIBLE(overlay), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 config.title.c_str(), -1);
  gtk_window_set_child(window, GTK_WIDGET(overlay));
  // The shell's bars over the page: apart, in colours that keep their contrast.
  keep_bars_apart(overlay);
  install_widget_colours(gtk_widget_get_display(GTK_WIDGET(window)));
  if (config.inner_size) {
    set_client_area_size(window, GTK_WIDGET(overlay), int(std::lround(config.inner_size->width)),
                         int(std::lround(config.inner_size->height)));
  }
  keep_toolkit_debugger_shut(window);
  // Closing asks the shown page first.
  guard_window_close(*this, window, config.label);
  // Reload, find, print, back and forward, for the view the window shows.
  install_browser_keys(window, [this, label = config.label]() -> WebKitWebView * {
    const WindowRecord *record = find_window(label);
    return record ? record->view : nullptr;
  });
  if (context_.default_window_icon)
    apply_window_icon(window, *context_.default_window_icon);
  // Minimised, covered or on another workspace: the shown page is hidden.
  hide_page_while_unseen(window, [this, label = config.label]() -> WebKitWebView * {
    const WindowRecord *record = find_window(label);
    return record ? record->view : nullptr;
  });

  windows_.push_back(WindowRecord{config.label, window, overlay, nullptr});
  auto it = std::prev(windows_.end());
  connect_signal<void(GtkWidget *)>(window, "destroy",
                                    [this, it](GtkWidget *) { windows_.erase(it); });
  return *it;
}

void GtkApp::show_view(const std::string &label, WebKitWebView *view) {
  // The record is this object's own; find_window hands it out read-only.
  auto *record = const_cast<WindowRecord *>(find_window(label));
  if (record == nullptr)
    return;
  GtkWidget *focus = gtk_window_get_focus(record->window);
  const bool focus_on_page = focus == nullptr || focus == GTK_WIDGET(record->view);
  WebKitWebView *previous = std::exchange(record->view, view);
  // The hand-over's view lies in the overlay beneath the one shown: that one
  // goes from above it.
  if (gtk_widget_get_parent(GTK_WIDGET(view)) == GTK_WIDGET(record->overlay))
    gtk_overlay_remove_overlay(record->overlay, GTK_WIDGET(previous));
  else
    gtk_overlay_set_child(record->overlay, GTK_WIDGET(view));
  if (focus_on_page)
    gtk_widget_grab_focus(GTK_WIDGET(view));
  follow_shown_view(record->window);
}

} // namespace morvane::gtk
