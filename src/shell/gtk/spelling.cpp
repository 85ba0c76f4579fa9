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

constexpr const char *languages_key = "morvane-spelling-languages";

using Languages = std::vector<std::string>;

void load_dictionaries(WebKitWebContext *context) {
  const auto *languages =
      static_cast<Languages *>(g_object_get_data(G_OBJECT(context), languages_key));
  if (!languages || webkit_web_context_get_spell_checking_enabled(context))
    return;
  std::vector<const char *> list;
  for (const auto &lang : *languages)
    list.push_back(lang.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  std::string names;
  for (const auto &lang : *languages)
    names += (names.empty() ? "" : ", ") + lang;
  log::debug("spell checking in " + names);
}

void first_page_loaded(WebKitWebView *view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED)
    return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(first_page_loaded),
                                       nullptr);
  // After what the main loop has to do for the page (its frames, the
  // hand-over's messages).
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer context) -> gboolean {
        log::at_c_entry("loading the spelling dictionaries",
                        [&] { load_dictionaries(static_cast<WebKitWebContext *>(context)); });
        return G_SOURCE_REMOVE;
      },
      g_object_ref(webkit_web_view_get_context(view)), g_object_unref);
}

} // namespace

void install_spelling(WebKitWebContext *context) {
  const spelling::LocaleVariables vars{variable("LANGUAGE"), variable("LC_ALL"),
                                       variable("LC_MESSAGES"), variable("LANG")};
  Languages languages = spelling::choose(spelling::user_languages(vars), installed_dictionaries());
  if (languages.empty()) {
    log::message("spell checking is off: no hunspell dictionary for the user's languages or "
                 "English is installed (Debian: hunspell-en-us and hunspell-<language>)");
    return;
  }
  g_object_set_data_full(G_OBJECT(context), languages_key,
                         callback_data<Languages>(std::move(languages)),
                         destroy_callback_data<Languages>);
}

void load_dictionaries_after_first_page(WebKitWebView *view) {
  static bool watching = false;
  if (watching)
    return;
  watching = true;
  g_signal_connect(view, "load-changed", G_CALLBACK(first_page_loaded), nullptr);
}

} // namespace morvane::gtk
