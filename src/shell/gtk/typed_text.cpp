#include "shell/gtk/typed_text.hpp"

namespace morvane::gtk {

void keep_typed_text_private(WebKitWebView *view) {
  for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_TEXT_VIEW(child))
      continue;
    // Whatever the keys put into its text is taken out again as the change
    // ends. The view stays editable and its insertions are left to run: a
    // read-only text view answers Tab by moving the keyboard out of the page,
    // and with its insertions stopped before they were made, Shift+Tab from
    // the find bar often missed the page's last control on a busy machine.
    // Its key bindings, which the engine reads, answer as before.
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(child)), "changed",
                     G_CALLBACK(+[](GtkTextBuffer *buffer, gpointer) {
                       if (gtk_text_buffer_get_char_count(buffer) > 0)
                         gtk_text_buffer_set_text(buffer, "", 0);
                     }),
                     nullptr);
    gtk_accessible_update_state(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  }
}

} // namespace morvane::gtk
