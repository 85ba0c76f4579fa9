// What the shell tells a screen reader by itself: a prompt that appears, a
// download that ends, the find bar's count. GTK 4.14 and later have
// announcements of their own, used where the shell is built with such a GTK;
// before, the text becomes the widget's accessible name, a change GTK sends
// on the accessibility bus and screen readers read out for the live roles the
// shell gives these widgets (alert, status).
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace morvane::gtk {

// Tells screen readers `text` on behalf of `widget`, without interrupting
// what they are reading.
void announce(GtkWidget *widget, const std::string &text);

// The role of a line of text that tells a state (the find count, a
// download's status): a status, a live region named by what was last said,
// where announce() names it (GTK 4.8); from GTK 4.14 on, where GTK keeps a
// status nameless and announcements tell its changes, a label, named by the
// text it shows.
GtkAccessibleRole status_role();

// A widget of `type` with the accessible `role` (a construct-only property).
GtkWidget *widget_with_role(GType type, GtkAccessibleRole role);

} // namespace morvane::gtk
