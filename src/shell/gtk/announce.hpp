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

// Keeps the accessible name of `label`, a status line, the text it shows, so
// that a screen reader that comes to it reads what the eye reads. (With GTK
// 4.8, announce() names the widget by what it says instead.)
void name_by_shown_text(GtkWidget *label);

// A widget of `type` with the accessible `role` (a construct-only property).
GtkWidget *widget_with_role(GType type, GtkAccessibleRole role);

} // namespace morvane::gtk
