#include "shell/gtk/held_layer.hpp"

namespace morvane::gtk {

namespace {

// On a held layer: it holds the keyboard.
constexpr const char *holds_key = "morvane-holds-keyboard";
// On a widget under a held layer: what it could do before (1 + the bits
// below), put back when no held layer covers it any more.
constexpr const char *covered_key = "morvane-covered-by-held-layer";
constexpr int could_focus = 1;
constexpr int could_target = 2;

bool holds(GtkWidget *widget) { return g_object_get_data(G_OBJECT(widget), holds_key) != nullptr; }

// The held layer nearest the top of `overlay` (its last child is drawn last).
GtkWidget *top_holder(GtkWidget *overlay) {
  for (GtkWidget *child = gtk_widget_get_last_child(overlay); child;
       child = gtk_widget_get_prev_sibling(child)) {
    if (holds(child))
      return child;
  }
  return nullptr;
}

// Brings every child of `overlay` in line with its top held layer: the
// children under it can neither focus nor be pointed at; with none, each
// child gets back what it had.
void settle(GtkWidget *overlay) {
  GtkWidget *holder = top_holder(overlay);
  // From the top down: what lies above the held layer (put there after it)
  // is seen; what lies below it is covered.
  bool cover = false;
  for (GtkWidget *child = gtk_widget_get_last_child(overlay); child;
       child = gtk_widget_get_prev_sibling(child)) {
    if (child == holder) {
      cover = true;
      continue;
    }
    const int saved = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), covered_key));
    if (cover && saved == 0) {
      const int could = (gtk_widget_get_can_focus(child) ? could_focus : 0) |
                        (gtk_widget_get_can_target(child) ? could_target : 0);
      g_object_set_data(G_OBJECT(child), covered_key, GINT_TO_POINTER(1 + could));
      gtk_widget_set_can_focus(child, FALSE);
      gtk_widget_set_can_target(child, FALSE);
    } else if (!cover && saved != 0) {
      g_object_set_data(G_OBJECT(child), covered_key, nullptr);
      gtk_widget_set_can_focus(child, ((saved - 1) & could_focus) != 0);
      gtk_widget_set_can_target(child, ((saved - 1) & could_target) != 0);
    }
  }
}

bool focus_within(GtkWidget *widget) {
  GtkRoot *root = gtk_widget_get_root(widget);
  GtkWidget *focus = root ? gtk_root_get_focus(root) : nullptr;
  return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

} // namespace

void show_held_layer(GtkOverlay *overlay, GtkWidget *layer) {
  g_object_set_data(G_OBJECT(layer), holds_key, GINT_TO_POINTER(1));
  gtk_overlay_add_overlay(overlay, layer);
  settle(GTK_WIDGET(overlay));
  if (focus_within(layer))
    return;
  if (GtkRoot *root = gtk_widget_get_root(layer))
    gtk_root_set_focus(root, nullptr);
  gtk_widget_child_focus(layer, GTK_DIR_TAB_FORWARD);
}

void remove_held_layer(GtkWidget *layer) {
  g_object_set_data(G_OBJECT(layer), holds_key, nullptr);
  GtkWidget *overlay = gtk_widget_get_parent(layer);
  if (!overlay || !GTK_IS_OVERLAY(overlay))
    return;
  gtk_overlay_remove_overlay(GTK_OVERLAY(overlay), layer);
  settle(overlay);
}

GtkWidget *held_layer_over(WebKitWebView *view) {
  GtkWidget *overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  if (!overlay || !GTK_IS_OVERLAY(overlay))
    return nullptr;
  GtkWidget *holder = top_holder(overlay);
  return holder && gtk_widget_get_visible(holder) ? holder : nullptr;
}

} // namespace morvane::gtk
