// Driving the engine's and the toolkit's own dialogs (the print dialog, the
// file chooser) as their buttons do.
//
// They are a GtkDialog and a GtkFileChooser on every GTK 4 release, and those
// are reached only through their own calls, which GTK 4.10 deprecates along
// with the classes; the warnings are turned off for these calls alone.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace e2e {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// Answers `dialog` with `response`, as its button of that response does.
inline void answer_dialog(GtkWidget *dialog, int response) {
  gtk_dialog_response(GTK_DIALOG(dialog), response);
}

// Selects `file` in the file chooser `chooser`; false, with `error` set, when
// the chooser refuses it.
inline bool select_file(GtkWidget *chooser, GFile *file, GError **error) {
  return gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file, error) != FALSE;
}

// The file selected in `chooser`, or null (owned by the caller).
inline GFile *selected_file(GtkWidget *chooser) {
  return gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
}

G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace e2e
