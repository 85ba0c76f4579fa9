#include "base/log.hpp"

#include <glib.h>

namespace morvane::log {

namespace {

void write(GLogLevelFlags level, std::string_view text) {
  g_log(domain, level, "%.*s", int(text.size()), text.data());
}

} // namespace

void message(std::string_view text) { write(G_LOG_LEVEL_MESSAGE, text); }
void warning(std::string_view text) { write(G_LOG_LEVEL_WARNING, text); }
void debug(std::string_view text) { write(G_LOG_LEVEL_DEBUG, text); }

} // namespace morvane::log
