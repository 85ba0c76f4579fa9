#include "shell/gtk/overlay_layout.hpp"

#include "lib/overlay_layout.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <optional>

namespace morvane::gtk {

namespace {

namespace layout = overlay_layout;

constexpr const char *prompts_name = "morvane-permission-prompts";
constexpr const char *find_bar_name = "morvane-find-bar";

// The size the overlay gives a child, margins included: its natural size,
// no less than its minimum, no more than the overlay (as GtkOverlay does).
layout::Rect natural_size(GtkWidget *child, int overlay_width, int overlay_height) {
  GtkRequisition min, nat;
  gtk_widget_get_preferred_size(child, &min, &nat);
  return {0, 0, std::max(min.width, std::min(overlay_width, nat.width)),
          std::max(min.height, std::min(overlay_height, nat.height))};
}

// The find bar shown in `overlay`, at its place: the top right corner.
std::optional<layout::Rect> find_bar_place(GtkWidget *overlay, int width, int height) {
  for (GtkWidget *child = gtk_widget_get_first_child(overlay); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (gtk_widget_get_visible(child) &&
        g_strcmp0(gtk_widget_get_name(child), find_bar_name) == 0) {
      layout::Rect place = natural_size(child, width, height);
      place.x = width - place.width;
      return place;
    }
  }
  return std::nullopt;
}

// The permission bar's column shown in `overlay`, if any.
GtkWidget *shown_prompts(GtkWidget *overlay) {
  for (GtkWidget *child = gtk_widget_get_first_child(overlay); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (gtk_widget_get_visible(child) && g_strcmp0(gtk_widget_get_name(child), prompts_name) == 0)
      return child;
  }
  return nullptr;
}

struct Placed {
  layout::Rect permission_bar;
  int page_top = 0;
};

Placed place_bars(GtkOverlay *overlay, GtkWidget *prompts) {
  const int width = gtk_widget_get_width(GTK_WIDGET(overlay));
  const int height = gtk_widget_get_height(GTK_WIDGET(overlay));
  const layout::Rect size = natural_size(prompts, width, height);
  const auto find_bar = find_bar_place(GTK_WIDGET(overlay), width, height);
  const layout::Rect bar = layout::place_permission_bar(width, size.width, size.height, find_bar);
  return {bar, layout::page_top(bar, find_bar)};
}

constexpr const char *top_key = "morvane-page-top";          // the page's top, as applied
constexpr const char *pending_key = "morvane-page-top-soon"; // an update is coming

// The page (each view in the overlay: the shown one and the hand-over's)
// begins at `top`.
void apply_page_top(GtkWidget *overlay, int top) {
  for (GtkWidget *child = gtk_widget_get_first_child(overlay); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (WEBKIT_IS_WEB_VIEW(child))
      gtk_widget_set_margin_top(child, top);
  }
}

// The page's top follows the bars. It is changed after the allocation under
// way, which a change of a child's margin must not interrupt; the next one
// finds it settled.
void follow_page_top(GtkOverlay *overlay) {
  GtkWidget *prompts = shown_prompts(GTK_WIDGET(overlay));
  const int top = prompts ? place_bars(overlay, prompts).page_top : 0;
  if (top == GPOINTER_TO_INT(g_object_get_data(G_OBJECT(overlay), top_key)) ||
      g_object_get_data(G_OBJECT(overlay), pending_key))
    return;
  g_object_set_data(G_OBJECT(overlay), pending_key, GINT_TO_POINTER(1));
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer data) -> gboolean {
        auto *o = GTK_OVERLAY(data);
        g_object_set_data(G_OBJECT(o), pending_key, nullptr);
        GtkWidget *shown = shown_prompts(GTK_WIDGET(o));
        const int now = shown ? place_bars(o, shown).page_top : 0;
        g_object_set_data(G_OBJECT(o), top_key, GINT_TO_POINTER(now));
        apply_page_top(GTK_WIDGET(o), now);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(overlay), g_object_unref);
}

gboolean place_child(GtkOverlay *overlay, GtkWidget *child, GdkRectangle *allocation, gpointer) {
  // Every placement of the overlay's children may follow a change of the
  // bars (one shown, hidden or resized).
  follow_page_top(overlay);
  if (g_strcmp0(gtk_widget_get_name(child), prompts_name) != 0)
    return FALSE; // the overlay's own placement
  const layout::Rect place = place_bars(overlay, child).permission_bar;
  *allocation = {place.x, place.y, place.width, place.height};
  return TRUE;
}

} // namespace

void keep_bars_apart(GtkOverlay *overlay) {
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_child), nullptr);
}

} // namespace morvane::gtk
