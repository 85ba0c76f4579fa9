#include "app/engine_errors.hpp"

#include "app/app.hpp"

#include "lib/build_config.hpp"
#include "lib/sandbox.hpp"
#include "lib/texts.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

namespace morvane {

EngineErrorReports::EngineErrorReports() {
  // The engine logs with g_log, whose messages go to the default handler
  // where no handler of their domain is set.
  previous_ = g_log_set_default_handler(handle, this);
}

EngineErrorReports::~EngineErrorReports() {
  g_log_set_default_handler(previous_ ? previous_ : g_log_default_handler, nullptr);
}

void EngineErrorReports::handle(const gchar *domain, GLogLevelFlags level, const gchar *message,
                                gpointer data) noexcept {
  auto *self = static_cast<EngineErrorReports *>(data);
  if ((level & G_LOG_LEVEL_ERROR) && message) {
    try {
      if (auto report = sandbox::engine_fatal_report(message, build::executable_name)) {
        std::fprintf(stderr, "%s: %s\n", std::string(texts::fatal_running).c_str(),
                     report->c_str());
        std::fflush(stderr);
        // GLib would end the process with a trap next; it ends here with the
        // status of the program's other fatal reports. Nothing of the run can
        // be cleaned up with the engine in this state; what it leaves (a
        // download's staging folder, a temporary cache folder) is swept by
        // the next start.
        _exit(fatal_exit_status);
      }
    } catch (...) {
      // No report could be made: GLib's own follows.
    }
  }
  if (self->previous_)
    self->previous_(domain, level, message, nullptr);
  else
    g_log_default_handler(domain, level, message, nullptr);
}

} // namespace morvane
