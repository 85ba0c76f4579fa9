#include "shell/gtk/typed_text.hpp"

namespace morvane::gtk {

void keep_typed_text_private(WebKitWebView *view) {
  for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_TEXT_VIEW(child))
      continue;
    // Nothing is ever inserted into its text: the insertion is stopped before
    // the buffer's own handler makes it. The view stays editable, since a
    // read-only text view answers Tab by moving the keyboard out of the page;
    // its key bindings, which the engine reads, answer as before.
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(child)), "insert-text",
                     G_CALLBACK(+[](GtkTextBuffer *buffer, GtkTextIter *, const char *, int) {
                       g_signal_stop_emission_by_name(buffer, "insert-text");
                     }),
                     nullptr);
    gtk_accessible_update_state(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  }
}

} // namespace morvane::gtk
