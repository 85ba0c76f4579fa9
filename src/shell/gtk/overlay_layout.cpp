#include "shell/gtk/overlay_layout.hpp"

#include "lib/overlay_layout.hpp"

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

gboolean place_child(GtkOverlay *overlay, GtkWidget *child, GdkRectangle *allocation, gpointer) {
  if (g_strcmp0(gtk_widget_get_name(child), prompts_name) != 0)
    return FALSE; // the overlay's own placement
  const int width = gtk_widget_get_width(GTK_WIDGET(overlay));
  const int height = gtk_widget_get_height(GTK_WIDGET(overlay));
  const layout::Rect size = natural_size(child, width, height);
  const layout::Rect place = layout::place_permission_bar(
      width, size.width, size.height, find_bar_place(GTK_WIDGET(overlay), width, height));
  *allocation = {place.x, place.y, place.width, place.height};
  return TRUE;
}

} // namespace

void keep_bars_apart(GtkOverlay *overlay) {
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_child), nullptr);
}

} // namespace morvane::gtk
