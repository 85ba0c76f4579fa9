// The engine's fatal errors that no program embedding it can survive (GLib
// ends the process after any handler has run, lib/sandbox.hpp): those the
// program knows end it with its own fatal report on standard error and status
// 101, as its start-up failures do, rather than GLib's trap with the engine's
// words alone.
#pragma once

#include <glib.h>

namespace morvane {

// While the value lives, the engine's messages go through the program's
// handler first; every other message keeps GLib's handling (or that of the
// handler set before).
class EngineErrorReports {
public:
  EngineErrorReports();
  ~EngineErrorReports();
  EngineErrorReports(const EngineErrorReports &) = delete;
  EngineErrorReports &operator=(const EngineErrorReports &) = delete;

private:
  static void handle(const gchar *domain, GLogLevelFlags level, const gchar *message,
                     gpointer self) noexcept;

  // GLib gives back the handler set before, not its data: it is called
  // without (GLib's own default handler takes none).
  GLogFunc previous_ = nullptr;
};

} // namespace morvane
