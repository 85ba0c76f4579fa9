#include "shell/gtk/instance.hpp"

#include "shell/gtk/backend.hpp"

#include <glib.h>

#include <cstdio>

namespace morvane::gtk {

shell::Result<EngineFolders> claim_engine_folders(std::string_view identifier) {
  const std::string id(identifier);
  GCharPtr data(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  GCharPtr cache(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));

  ProfileClaim claim = claim_profile(data.get());
  switch (claim.status) {
  case ProfileClaim::Status::AlreadyRunning:
    return shell::Error{std::string(already_running_kind), std::string(already_running_message)};
  case ProfileClaim::Status::Unusable:
    return shell::Error{"ProfileFolder", profile_unusable_message(data.get(), claim)};
  case ProfileClaim::Status::Held:
    break;
  }

  EngineFolders folders{data.get(), {}, std::move(claim.lock), nullptr};
  const int cache_error = prepare_folder(cache.get());
  if (cache_error != 0)
    folders.temporary_cache = std::make_unique<PrivateTemporaryFolder>("morvane-crm-cache-");
  const CacheChoice choice = choose_cache_folder(
      cache.get(), cache_error, folders.temporary_cache ? folders.temporary_cache->path() : "",
      folders.temporary_cache ? folders.temporary_cache->error() : 0);
  if (choice.folder.empty()) {
    return shell::Error{"CacheFolder", choice.notice};
  }
  if (!choice.notice.empty())
    std::fprintf(stderr, "%s\n", choice.notice.c_str());
  folders.cache = choice.folder;
  return folders;
}

std::unique_ptr<PrivateTemporaryFolder> replace_unusable_cache_root() {
  // GLib's own choice, which it keeps once asked: so it is not asked here.
  const char *env = g_getenv("XDG_CACHE_HOME");
  GCharPtr root(env && *env ? g_strdup(env)
                            : g_build_filename(g_get_home_dir(), ".cache", nullptr));
  const int error = prepare_folder(root.get());
  if (error == 0)
    return nullptr;
  auto temporary = std::make_unique<PrivateTemporaryFolder>("morvane-crm-cache-");
  const CacheChoice choice =
      choose_cache_folder(root.get(), error, temporary->path(), temporary->error());
  std::fprintf(stderr, "%s\n", choice.notice.c_str());
  if (choice.folder.empty())
    return nullptr; // the engine's own folder is checked again, and its failure reported
  g_setenv("XDG_CACHE_HOME", choice.folder.c_str(), TRUE);
  return temporary;
}

void present_windows(const GtkApp &app) {
  for (const auto &record : app.windows())
    gtk_window_present(record.window);
}

} // namespace morvane::gtk
