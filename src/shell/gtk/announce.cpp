#include "shell/gtk/announce.hpp"

namespace morvane::gtk {

void announce(GtkWidget *widget, const std::string &text) {
  if (!widget || text.empty())
    return;
#if GTK_CHECK_VERSION(4, 14, 0)
  // GTK sends a widget's announcement only once that widget is on the
  // accessibility bus, which GTK brings it onto when a screen reader first
  // asks about it or it takes the focus: a prompt that has just appeared, or
  // a count no screen reader has read yet, would say nothing. The window is
  // on the bus as soon as a screen reader is, so it speaks for its widgets.
  GtkRoot *root = gtk_widget_get_root(widget);
  GtkAccessible *speaker = root ? GTK_ACCESSIBLE(root) : GTK_ACCESSIBLE(widget);
  gtk_accessible_announce(speaker, text.c_str(), GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
#else
  // GTK 4.8 tells the accessibility bus of a changed name, not of a changed
  // description: the widget is named by what is to be said.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
#endif
}

GtkAccessibleRole status_role() {
#if GTK_CHECK_VERSION(4, 14, 0)
  return GTK_ACCESSIBLE_ROLE_LABEL;
#else
  return GTK_ACCESSIBLE_ROLE_STATUS;
#endif
}

GtkWidget *widget_with_role(GType type, GtkAccessibleRole role) {
  return GTK_WIDGET(g_object_new(type, "accessible-role", role, nullptr));
}

} // namespace morvane::gtk
