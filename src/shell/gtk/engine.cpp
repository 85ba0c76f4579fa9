// The engine of the profile: its web context with the shell's schemes, the
// network session with its folders, the downloads and the remembered
// permission answers. Made once, on the first window.
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/spelling.hpp"

#include <string>
#include <vector>

namespace morvane::gtk {

namespace {

// The languages of the user's locale as the engine wants them ("de-DE"), most
// preferred first; empty when the locale is C or POSIX.
std::vector<std::string> locale_languages() {
  std::vector<std::string> out;
  for (const char *const *name = g_get_language_names(); *name; ++name) {
    std::string lang(*name);
    if (lang == "C" || lang == "POSIX")
      continue;
    lang = lang.substr(0, lang.find_first_of(".@"));
    for (char &c : lang) {
      if (c == '_')
        c = '-';
    }
    bool seen = false;
    for (const auto &have : out)
      seen = seen || have == lang;
    if (!lang.empty() && !seen)
      out.push_back(lang);
  }
  return out;
}

} // namespace

shell::Result<void> GtkApp::ensure_engine() {
  if (web_context_)
    return {};
  // The profile is claimed before anything of the engine exists: a second
  // start on the same profile ends here.
  auto claim = claim_engine_folders(context_.config.identity.identifier);
  if (!claim) {
    profile_in_use_ = claim.error().kind == already_running_kind;
    return std::move(claim).error();
  }
  folders_ = std::move(claim).value();
  // The engine's first web process would end the program with a trap where
  // its sandbox cannot start: the start fails here with the cause instead.
  if (auto sandbox = sandbox_check_.result(); !sandbox)
    return std::move(sandbox).error();
  // Asked now, so that the answer is mostly there when the first page waits
  // for it.
  color_scheme_ = std::make_unique<DesktopColorScheme>(session_bus());

  web_context_ = adopt(webkit_web_context_new());
  register_app_scheme(web_context_.get(), *this);
  install_bridge(web_context_.get(), this);

  // The engine's own texts follow the user's locale.
  std::vector<std::string> languages = locale_languages();
  if (!languages.empty()) {
    std::vector<const char *> list;
    for (const auto &lang : languages)
      list.push_back(lang.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context_.get(), list.data());
  }
  // Spelling is checked in the user's languages, with the engine's
  // suggestions in the context menu.
  install_spelling(web_context_.get());

  // The profile: persistent, under the per-user data folder joined with the
  // application identifier, the cache under the per-user cache folder (or,
  // when that cannot be used, a private temporary folder for this run).
  network_session_ =
      adopt(webkit_network_session_new(folders_->data.c_str(), folders_->cache.c_str()));
  GCharPtr cookies(g_build_filename(folders_->data.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(network_session_.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // Downloads go to the user's Downloads folder, shown in the window.
  downloads_ = std::make_unique<Downloads>(network_session_.get(), *this,
                                           this_process_owner(folders_->data));
  // Remembered answers to the pages' permission requests live in the profile.
  install_permissions(web_context_.get(), folders_->data.c_str());
  return {};
}

} // namespace morvane::gtk
