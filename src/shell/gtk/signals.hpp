// The signals a desktop or a terminal sends to end a program: SIGTERM (a
// logout, a shutdown, `kill`), SIGINT (Ctrl+C) and SIGHUP (the terminal
// closing). The default action would end the process at once, leaving the
// running downloads' staging folders and a temporary cache folder behind; the
// shell ends its run as when the window is closed instead, so the usual
// clean-up runs and the status is 0. Dialogs open at the time (the print
// dialog runs a main loop of its own) are cancelled first, so none of them
// keeps the process running.
#pragma once

#include "shell/gtk/backend.hpp"

#include <glib.h>

#include <vector>

namespace morvane::gtk {

// While the value lives, the three signals cancel every open dialog, close
// every window of `app` and quit the application, from the main loop (never from the signal
// handler).
class CloseOnSignals {
public:
  explicit CloseOnSignals(GtkApp &app);
  ~CloseOnSignals();
  CloseOnSignals(const CloseOnSignals &) = delete;
  CloseOnSignals &operator=(const CloseOnSignals &) = delete;

private:
  std::vector<guint> sources_;
};

} // namespace morvane::gtk
