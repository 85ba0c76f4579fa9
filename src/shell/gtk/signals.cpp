#include "shell/gtk/signals.hpp"

#include <glib-unix.h>

#include <csignal>
#include <list>

namespace morvane::gtk {

namespace {

gboolean close_all(gpointer data) {
  auto *app = static_cast<GtkApp *>(data);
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
