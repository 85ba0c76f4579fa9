#include "shell/gtk/spelling.hpp"

#include "base/glib_ptr.hpp"
#include "base/log.hpp"
#include "lib/spelling.hpp"

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::gtk {

namespace {

using GDirPtr = std::unique_ptr<GDir, Release<&g_dir_close>>;

std::optional<std::string> variable(const char *name) {
  const char *value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The hunspell dictionaries the engine's spell checker (enchant with its
// hunspell provider) finds: the user's own folder first, then the system
// folders Debian's dictionary packages fill.
std::vector<std::string> installed_dictionaries() {
  GCharPtr user(g_build_filename(g_get_user_config_dir(), "enchant", "hunspell", nullptr));
  const char *const folders[] = {user.get(), "/usr/share/hunspell", "/usr/share/myspell",
                                 "/usr/share/myspell/dicts"};
  std::vector<std::string> files;
  for (const char *folder : folders) {
    GDirPtr dir(g_dir_open(folder, 0, nullptr));
    if (!dir)
      continue;
    while (const char *name = g_dir_read_name(dir.get()))
      files.emplace_back(name);
  }
  return spelling::dictionaries_from_files(files);
}

} // namespace

void install_spelling(WebKitWebContext *context) {
  const spelling::LocaleVariables vars{variable("LANGUAGE"), variable("LC_ALL"),
                                       variable("LC_MESSAGES"), variable("LANG")};
  const std::vector<std::string> languages =
      spelling::choose(spelling::user_languages(vars), installed_dictionaries());
  if (languages.empty()) {
    log::message("spell checking is off: no hunspell dictionary for the user's languages or "
                 "English is installed (Debian: hunspell-en-us and hunspell-<language>)");
    return;
  }
  std::vector<const char *> list;
  for (const auto &lang : languages)
    list.push_back(lang.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  std::string names;
  for (const auto &lang : languages)
    names += (names.empty() ? "" : ", ") + lang;
  log::debug("spell checking in " + names);
}

} // namespace morvane::gtk
