/*
 * Funnels the three level functions and exception_fault through write, which hands the text to
 * g_log.
 */
#include "base/log.hpp"

#include <glib.h>

#include <exception>
#include <string>

namespace morvane::log {

namespace {

void write(GLogLevelFlags level, std::string_view text) {
  // The precision bounds the read, since a string_view need not end in NUL.
  g_log(domain, level, "%.*s", int(text.size()), text.data());
}

} // namespace

void message(std::string_view text) { write(G_LOG_LEVEL_MESSAGE, text); }
void warning(std::string_view text) { write(G_LOG_LEVEL_WARNING, text); }
void debug(std::string_view text) { write(G_LOG_LEVEL_DEBUG, text); }

void exception_fault(std::string_view what) noexcept {
  try {
    try {
      // Rethrows the current exception to read its type; with none in flight this calls
      // std::terminate.
      throw;
    } catch (const std::exception &e) {
      warning(std::string(what) + " failed: " + e.what());
    } catch (...) {
      warning(std::string(what) + " failed: an exception that is not a std::exception");
    }
  } catch (...) {
    // Not even the line could be written.
  }
}

} // namespace morvane::log
