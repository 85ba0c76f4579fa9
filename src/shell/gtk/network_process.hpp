// The end of the engine's network process. The engine runs every download in
// that process and, when it ends (killed, or crashed), starts a new one for
// what comes next but never tells the downloads that were running in it: they
// would stay "running" forever. The shell watches the process itself (a
// process descriptor of the child that lib/engine_processes.hpp recognises)
// and is told when it ends.
#pragma once

#include <glib.h>

#include <functional>

namespace morvane::gtk {

class NetworkProcessWatch {
public:
  // `ended` runs on the main loop once the watched process has ended.
  explicit NetworkProcessWatch(std::function<void()> ended);
  ~NetworkProcessWatch();
  NetworkProcessWatch(const NetworkProcessWatch &) = delete;
  NetworkProcessWatch &operator=(const NetworkProcessWatch &) = delete;

  // Watches the engine's network process running now, unless it is watched
  // already. Does nothing where none is found.
  void watch();

private:
  void stop();
  static gboolean on_end(gint fd, GIOCondition condition, gpointer self);

  std::function<void()> ended_;
  int pid_ = 0;
  int descriptor_ = -1;
  guint source_ = 0;
};

} // namespace morvane::gtk
