#include "shell/gtk/announce.hpp"

namespace morvane::gtk {

void announce(GtkWidget *widget, const std::string &text) {
  if (!widget || text.empty())
    return;
#if GTK_CHECK_VERSION(4, 14, 0)
  gtk_accessible_announce(GTK_ACCESSIBLE(widget), text.c_str(),
                          GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
#else
  // GTK 4.8 tells the accessibility bus of a changed name, not of a changed
  // description: the widget is named by what is to be said.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
#endif
}

GtkWidget *widget_with_role(GType type, GtkAccessibleRole role) {
  return GTK_WIDGET(g_object_new(type, "accessible-role", role, nullptr));
}

} // namespace morvane::gtk
