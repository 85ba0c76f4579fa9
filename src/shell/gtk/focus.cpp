#include "shell/gtk/focus.hpp"

#include "lib/keys.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/held_layer.hpp"

#include <array>

namespace morvane::gtk {

namespace {

// The shell's widgets over the page, by their widget names, in the overlay
// that holds the view.
constexpr const char *permission_bar_name = "morvane-permission-prompts";
constexpr const char *find_bar_name = "morvane-find-bar";
constexpr const char *downloads_name = "morvane-downloads";
// The downloads panel folded to its button: the same pane.
constexpr const char *downloads_button_name = "morvane-downloads-button";

struct Panes {
  GtkWidget *page = nullptr;
  GtkWidget *permission_bar = nullptr;
  GtkWidget *find_bar = nullptr;
  GtkWidget *downloads = nullptr;
  GtkWidget *held = nullptr; // covers the others and keeps the keyboard

  GtkWidget *widget(keys::Pane pane) const {
    switch (pane) {
    case keys::Pane::Page:
      return page;
    case keys::Pane::PermissionBar:
      return permission_bar;
    case keys::Pane::FindBar:
      return find_bar;
    case keys::Pane::Downloads:
      return downloads;
    case keys::Pane::Held:
      return held;
    }
    return page;
  }
};

bool shown(GtkWidget *widget) { return widget && gtk_widget_get_mapped(widget); }

// The panes of the window that shows `view`: each view has its own find bar
// and permission bar, both lie in the one overlay during the hand-over, so
// only the shown one of each counts.
Panes panes_of(WebKitWebView *view) {
  Panes panes;
  panes.page = GTK_WIDGET(view);
  panes.held = held_layer_over(view);
  GtkWidget *overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  if (!overlay)
    return panes;
  for (GtkWidget *child = gtk_widget_get_first_child(overlay); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!shown(child))
      continue;
    const char *name = gtk_widget_get_name(child);
    if (g_strcmp0(name, permission_bar_name) == 0)
      panes.permission_bar = child;
    else if (g_strcmp0(name, find_bar_name) == 0)
      panes.find_bar = child;
    else if (g_strcmp0(name, downloads_name) == 0 || g_strcmp0(name, downloads_button_name) == 0)
      panes.downloads = child;
  }
  return panes;
}

// The pane that holds the keyboard; the page when no shell widget does.
keys::Pane focused_pane(const Panes &panes, GtkWidget *focus) {
  for (keys::Pane pane :
       {keys::Pane::Held, keys::Pane::PermissionBar, keys::Pane::FindBar, keys::Pane::Downloads}) {
    GtkWidget *widget = panes.widget(pane);
    if (widget && focus && (focus == widget || gtk_widget_is_ancestor(focus, widget)))
      return pane;
  }
  return keys::Pane::Page;
}

} // namespace

void cycle_panes(WebKitWebView *view, bool forward) {
  auto *root = gtk_widget_get_root(GTK_WIDGET(view));
  if (!root)
    return;
  const Panes panes = panes_of(view);
  const keys::Pane from = focused_pane(panes, gtk_root_get_focus(root));
  const keys::Pane to = keys::next_pane(from,
                                        {shown(panes.permission_bar), shown(panes.find_bar),
                                         shown(panes.downloads), panes.held != nullptr},
                                        forward);
  GtkWidget *target = panes.widget(to);
  // The keyboard is already in the widget that holds it.
  if (to == keys::Pane::Held && from == keys::Pane::Held)
    return;
  if (to == keys::Pane::Page) {
    gtk_widget_grab_focus(target);
    return;
  }
  // The pane's first control takes the keyboard, as Tab into it would.
  gtk_root_set_focus(root, nullptr);
  if (!gtk_widget_child_focus(target, GTK_DIR_TAB_FORWARD) && to != keys::Pane::Held)
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

namespace {

constexpr const char *follow_key = "morvane-tab-follow";

// Which way Tab last went in the window (keys::TabFollow), kept on the
// overlay that holds the window's views and the shell's widgets; none before
// follow_tab.
keys::TabFollow *tab_follow(GtkWidget *overlay) {
  return overlay ? static_cast<keys::TabFollow *>(g_object_get_data(G_OBJECT(overlay), follow_key))
                 : nullptr;
}

// Whether the last key pressed in the window was Tab (1), Shift+Tab (-1), or
// another key or a click (0).
int tab_direction(GtkWidget *overlay) {
  const keys::TabFollow *follow = tab_follow(overlay);
  return follow ? follow->direction : 0;
}

void set_tab_direction(GtkWidget *overlay, int direction) {
  if (keys::TabFollow *follow = tab_follow(overlay))
    follow->direction = direction;
}

keys::Press press_kind(GdkEvent *event, guint keyval, GdkModifierType state) {
  if (event && gdk_key_event_is_modifier(event))
    return keys::Press::Modifier;
  const auto mods = state & gtk_accelerator_get_default_mod_mask();
  if (keyval == GDK_KEY_Tab && mods == 0)
    return keys::Press::Tab;
  if ((keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_Tab) && mods == GDK_SHIFT_MASK)
    return keys::Press::ShiftTab;
  return keys::Press::Other;
}

// Follows Tab on `overlay`, once, before the page or a shell widget hears it.
void follow_tab(GtkWidget *overlay) {
  if (tab_follow(overlay))
    return;
  g_object_set_data_full(
      G_OBJECT(overlay), follow_key, new keys::TabFollow{},
      +[](gpointer data) { delete static_cast<keys::TabFollow *>(data); });
  GtkEventController *keys = gtk_event_controller_key_new();
  gtk_event_controller_set_name(keys, "morvane-tab-direction");
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  connect_signal<gboolean(GtkEventControllerKey *, guint, guint, GdkModifierType)>(
      keys, "key-pressed",
      [overlay](GtkEventControllerKey *controller, guint keyval, guint,
                GdkModifierType state) -> gboolean {
        auto *event_controller = GTK_EVENT_CONTROLLER(controller);
        const keys::TabStep step = keys::follow_tab_press(
            *tab_follow(overlay),
            press_kind(gtk_event_controller_get_current_event(event_controller), keyval, state),
            gtk_event_controller_get_current_event_time(event_controller));
        *tab_follow(overlay) = step.next;
        return step.drop;
      });
  gtk_widget_add_controller(overlay, keys);
  GtkGesture *click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  connect_signal<void(GtkGestureClick *, int, double, double)>(
      click, "pressed",
      [overlay](GtkGestureClick *, int, double, double) { set_tab_direction(overlay, 0); });
  gtk_widget_add_controller(overlay, GTK_EVENT_CONTROLLER(click));
}

// The page's first (or last) control in its Tab order: positive tabindex
// values first, then document order; hidden, disabled and tabindex=-1
// elements are skipped. Runs in a script world of the shell's, so the page's
// own scripts cannot change what it calls.
constexpr const char *focus_end_script = R"js(
(function (forward) {
  var wanted = 'a[href], area[href], button, input, select, textarea, iframe, summary,'
             + ' [contenteditable=""], [contenteditable="true"], [tabindex]';
  var all = Array.prototype.filter.call(document.querySelectorAll(wanted), function (e) {
    if (e.disabled || e.tabIndex < 0 || e.type === 'hidden' || !e.getClientRects().length)
      return false;
    return getComputedStyle(e).visibility !== 'hidden';
  });
  var ordered = all.filter(function (e) { return e.tabIndex > 0; })
                   .sort(function (a, b) { return a.tabIndex - b.tabIndex; })
                   .concat(all.filter(function (e) { return e.tabIndex === 0; }));
  var target = forward ? ordered[0] : ordered[ordered.length - 1];
  if (target)
    target.focus();
  return !!target;
})(%s))js";

// Tab came into the view from the page's other end or from a shell widget:
// the keyboard goes on to the page's first control (Shift+Tab: its last), as
// in a browser. The engine itself gives the page the focus but no control in
// it, so typing would go nowhere.
void focus_page_end(WebKitWebView *view, bool forward) {
  GCharPtr script(g_strdup_printf(focus_end_script, forward ? "true" : "false"));
  webkit_web_view_evaluate_javascript(view, script.get(), -1, "morvane-focus", nullptr, nullptr,
                                      nullptr, nullptr);
}

} // namespace

// The engine keeps a text view of its own inside the web view, never shown
// (it has no size), to turn keys into editing commands by the toolkit's key
// bindings. It is focusable as any text view is, so Tab past the page's last
// control (Shift+Tab before its first) took the keyboard into it: typing went
// nowhere and no screen reader could tell where the focus was. Made
// unfocusable, Tab goes on from the page to the shell's shown widgets, as
// with any other widget of the window, or round into the page again, where
// the page's first (last) control takes it.
void keep_tab_in_sight(WebKitWebView *view) {
  for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child))
      gtk_widget_set_focusable(child, FALSE);
  }
  // Which way Tab went, heard on the overlay the view lies in (the
  // hand-over's view is put there later).
  connect_signal<void(GtkWidget *, GParamSpec *)>(
      view, "notify::parent", [](GtkWidget *v, GParamSpec *) {
        if (GtkWidget *overlay = gtk_widget_get_parent(v); GTK_IS_OVERLAY(overlay))
          follow_tab(overlay);
      });
  if (GtkWidget *overlay = gtk_widget_get_parent(GTK_WIDGET(view)); GTK_IS_OVERLAY(overlay))
    follow_tab(overlay);
  GtkEventController *focus = gtk_event_controller_focus_new();
  // The engine moves the keyboard out of the view itself when Tab passes the
  // page's end, and then hands the same key press on to the window, whose Tab
  // binding would move it once more (past the find bar's field to its
  // buttons, say): follow_tab drops that second delivery.
  connect_signal<void(GtkEventControllerFocus *)>(
      focus, "leave", [view](GtkEventControllerFocus *) {
        GtkWidget *overlay = gtk_widget_get_parent(GTK_WIDGET(view));
        keys::TabFollow *follow = tab_follow(overlay);
        if (follow && follow->direction != 0)
          follow->moved = true;
      });
  connect_signal<void(GtkEventControllerFocus *)>(
      focus, "enter", [view](GtkEventControllerFocus *) {
        GtkWidget *overlay = gtk_widget_get_parent(GTK_WIDGET(view));
        const int direction = tab_direction(overlay);
        if (overlay)
          set_tab_direction(overlay, 0);
        if (direction != 0)
          focus_page_end(view, direction > 0);
      });
  gtk_widget_add_controller(GTK_WIDGET(view), focus);
}

} // namespace morvane::gtk
