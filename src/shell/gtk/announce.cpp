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

void name_by_shown_text(GtkWidget *label) {
#if GTK_CHECK_VERSION(4, 14, 0)
  // GTK 4.14 and later name a label by its text only for the roles that take
  // their name from their content, which a status is not.
  const auto update = +[](GtkLabel *self, GParamSpec *, gpointer) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   gtk_label_get_text(self), -1);
  };
  update(GTK_LABEL(label), nullptr, nullptr);
  g_signal_connect(label, "notify::label", G_CALLBACK(update), nullptr);
#else
  (void)label;
#endif
}

GtkWidget *widget_with_role(GType type, GtkAccessibleRole role) {
  return GTK_WIDGET(g_object_new(type, "accessible-role", role, nullptr));
}

} // namespace morvane::gtk
