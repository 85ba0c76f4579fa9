#include "shell/gtk/keys.hpp"

#include "lib/keys.hpp"
#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/focus.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/held_layer.hpp"
#include "shell/gtk/print.hpp"

#include <functional>
#include <string>

namespace morvane::gtk {

namespace {

// What one shortcut does, and to which page: the one the window shows when
// the key is pressed.
struct Target {
  keys::Action action;
  std::function<WebKitWebView *()> shown_view;
};

void act(const Target &target) {
  WebKitWebView *view = target.shown_view();
  if (view == nullptr)
    return;
  // A widget over the page holds the keyboard (the leave confirmation, the
  // held crash notice): the key neither acts on the page under it nor takes
  // the keyboard out of it.
  if (held_layer_over(view) != nullptr && !keys::acts_while_held(target.action))
    return;
  switch (target.action) {
  case keys::Action::Reload:
    webkit_web_view_reload(view);
    break;
  case keys::Action::ReloadBypassingCache:
    webkit_web_view_reload_bypass_cache(view);
    break;
  case keys::Action::Find:
    if (FindBar *bar = find_bar_of(view))
      open_find_bar(bar);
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
  case keys::Action::NextPane:
  case keys::Action::PreviousPane:
    cycle_panes(view, target.action == keys::Action::NextPane);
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

} // namespace

void install_browser_keys(GtkWindow *window, std::function<WebKitWebView *()> shown_view) {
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
        callback_data<Target>(Target{binding.action, shown_view}), destroy_callback_data<Target>);
    gtk_shortcut_controller_add_shortcut(binding.order == keys::Order::PageFirst ? page_first
                                                                                 : shell_first,
                                         gtk_shortcut_new(trigger, action));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(page_first));
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(shell_first));
}

} // namespace morvane::gtk
