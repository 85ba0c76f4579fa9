#include "shell/gtk/client_area.hpp"

namespace morvane::gtk {

void set_client_area_size(GtkWindow *window, GtkWidget *content, int width, int height) {
  gtk_window_set_default_size(window, width, height);
  // The title bar, when the window draws one, is made when it is realized:
  // any visible child of the window beside its content.
  gtk_widget_realize(GTK_WIDGET(window));
  int extra = 0;
  for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(window)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (child == content || !gtk_widget_get_visible(child))
      continue;
    int natural = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, nullptr, &natural, nullptr, nullptr);
    extra += natural;
  }
  if (extra > 0)
    gtk_window_set_default_size(window, width, height + extra);
}

} // namespace morvane::gtk
