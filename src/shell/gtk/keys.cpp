#include "shell/gtk/keys.hpp"

#include "lib/keys.hpp"
#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/print.hpp"

#include <string>
#include <vector>

namespace morvane::gtk {

namespace {

// What one shortcut does, and to which page. The shortcuts belong to the
// window, as do the view and the bar: a key can reach them only while all
// three are there.
struct Target {
  keys::Action action;
  WebKitWebView *view;
  FindBar *find_bar;
};

void act(const Target &target) {
  WebKitWebView *view = target.view;
  switch (target.action) {
  case keys::Action::Reload:
    webkit_web_view_reload(view);
    break;
  case keys::Action::ReloadBypassingCache:
    webkit_web_view_reload_bypass_cache(view);
    break;
  case keys::Action::Find:
    open_find_bar(target.find_bar);
    break;
  case keys::Action::Print:
    print_page(view);
    break;
  case keys::Action::Back:
    if (webkit_web_view_can_go_back(view))
      webkit_web_view_go_back(view);
    break;
  case keys::Action::Forward:
    if (webkit_web_view_can_go_forward(view))
      webkit_web_view_go_forward(view);
    break;
  }
}

GdkModifierType gdk_modifiers(std::uint8_t modifiers) {
  unsigned out = 0;
  if (modifiers & keys::Ctrl)
    out |= GDK_CONTROL_MASK;
  if (modifiers & keys::Shift)
    out |= GDK_SHIFT_MASK;
  if (modifiers & keys::Alt)
    out |= GDK_ALT_MASK;
  return GdkModifierType(out);
}

GtkShortcutController *shortcut_controller(GtkPropagationPhase phase, const char *name) {
  auto *controller = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(controller), phase);
  gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(controller), name);
  gtk_shortcut_controller_set_scope(controller, GTK_SHORTCUT_SCOPE_LOCAL);
  return controller;
}

constexpr const char *page_first_name = "morvane-browser-keys";
constexpr const char *shell_first_name = "morvane-browser-keys-first";

// The keys and the find bar put there for an earlier view of the window.
void remove_browser_keys(GtkWindow *window, GtkOverlay *overlay) {
  std::vector<GtkEventController *> controllers;
  GListModel *list = gtk_widget_observe_controllers(GTK_WIDGET(window));
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto *controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(list, i));
    const char *name = gtk_event_controller_get_name(controller);
    if (g_strcmp0(name, page_first_name) == 0 || g_strcmp0(name, shell_first_name) == 0)
      controllers.push_back(controller);
    g_object_unref(controller);
  }
  g_object_unref(list);
  for (GtkEventController *controller : controllers)
    gtk_widget_remove_controller(GTK_WIDGET(window), controller);
  remove_find_bar(overlay);
}

} // namespace

void install_browser_keys(GtkWindow *window, GtkOverlay *overlay, WebKitWebView *view) {
  remove_browser_keys(window, overlay);
  FindBar *find_bar = install_find_bar(overlay, view);
  install_printing(view);

  GtkShortcutController *page_first = shortcut_controller(GTK_PHASE_BUBBLE, page_first_name);
  GtkShortcutController *shell_first = shortcut_controller(GTK_PHASE_CAPTURE, shell_first_name);
  for (const keys::Binding &binding : keys::browser_keys()) {
    const guint keyval = gdk_keyval_from_name(std::string(binding.key).c_str());
    if (keyval == GDK_KEY_VoidSymbol)
      continue; // not a key this toolkit knows
    GtkShortcutTrigger *trigger = gtk_keyval_trigger_new(keyval, gdk_modifiers(binding.modifiers));
    GtkShortcutAction *action = gtk_callback_action_new(
        [](GtkWidget *, GVariant *, gpointer data) -> gboolean {
          act(*static_cast<const Target *>(data));
          return TRUE;
        },
        callback_data<Target>(Target{binding.action, view, find_bar}),
        destroy_callback_data<Target>);
    gtk_shortcut_controller_add_shortcut(binding.order == keys::Order::PageFirst ? page_first
                                                                                 : shell_first,
                                         gtk_shortcut_new(trigger, action));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(page_first));
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(shell_first));
}

} // namespace morvane::gtk
