#include "shell/gtk/signals.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <glib-unix.h>

#include <csignal>
#include <list>
#include <vector>

namespace morvane::gtk {

namespace {

// Every dialog open in the process, the shell's and the engine's (the print
// dialog, a print failure, a file chooser), held while they are answered.
std::vector<GObjectPtr<GtkDialog>> open_dialogs() {
  std::vector<GObjectPtr<GtkDialog>> dialogs;
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto window = adopt(static_cast<GtkWindow *>(g_list_model_get_item(toplevels, i)));
    if (GTK_IS_DIALOG(window.get()))
      dialogs.push_back(retain(GTK_DIALOG(window.get())));
  }
  return dialogs;
}

gboolean close_all(gpointer data) {
  auto *app = static_cast<GtkApp *>(data);
  // A dialog run with a main loop of its own (the print dialog's) returns
  // only with an answer, and its loop would keep the process running after
  // the application's has ended: each open dialog is answered Cancel first,
  // and whoever opened it closes it, as when the user cancels it.
  // These dialogs are the engine's and the toolkit's own (GtkAlertDialog
  // shows a GtkDialog too), and a GtkDialog is answered only through
  // gtk_dialog_response, which GTK 4.10 deprecates along with the class.
  for (const auto &dialog : open_dialogs()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(dialog.get(), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // As when the user closes the window: the window goes, then the
  // application ends its run.
  for (const auto &record : std::list<WindowRecord>(app->windows()))
    gtk_window_destroy(record.window);
  g_application_quit(G_APPLICATION(app->application()));
  return G_SOURCE_CONTINUE;
}

} // namespace

CloseOnSignals::CloseOnSignals(GtkApp &app) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    sources_.push_back(g_unix_signal_add(signal, close_all, &app));
}

CloseOnSignals::~CloseOnSignals() {
  for (guint source : sources_)
    g_source_remove(source);
}

} // namespace morvane::gtk
