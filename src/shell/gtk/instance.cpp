#include "shell/gtk/instance.hpp"

#include "base/log.hpp"
#include "lib/downloads.hpp"
#include "shell/gtk/backend.hpp"

#include <glib.h>

#include <optional>
#include <vector>

namespace morvane::gtk {

namespace {

// The user's own XDG_CACHE_HOME, kept for the programs the shell starts while
// the process runs with a temporary one in its place.
struct UserCacheHome {
  bool replaced = false;
  std::optional<std::string> value; // nothing when it was not set
  std::string temporary;            // the folder in its place
};

UserCacheHome &user_cache_home() {
  static UserCacheHome kept;
  return kept;
}

std::string profile_folder(std::string_view identifier) {
  GCharPtr data(g_build_filename(g_get_user_data_dir(), std::string(identifier).c_str(), nullptr));
  return data.get();
}

// Marks a temporary cache folder as this process's, so that a later start can
// remove it if this one cannot (killed, or the power cut). Without its marker
// the folder is only left behind, never taken for another's: the run goes on.
void mark_temporary(const PrivateTemporaryFolder &folder, const std::string &profile) {
  if (auto marked = write_owner_marker(folder.path(), this_process_owner(profile)); !marked)
    log::warning(marked.error().error.message + "; the temporary cache folder " + folder.path() +
                 " is left behind if this run cannot remove it");
}

// A private temporary folder in place of an unusable cache folder, and why
// none could be made (the system's error number, 0 when it was made).
struct TemporaryCache {
  std::unique_ptr<PrivateTemporaryFolder> folder;
  int error = 0;
};

TemporaryCache make_temporary_cache() {
  auto made = PrivateTemporaryFolder::make(temporary_cache_prefix);
  if (!made)
    return TemporaryCache{nullptr, made.error().code};
  return TemporaryCache{std::move(made).value(), 0};
}

// What earlier runs of this profile left behind, once this process holds the
// profile: temporary cache folders and partial downloads' staging folders.
void sweep_left_behind(const std::string &profile, const EngineFolders &folders) {
  const FolderOwner self = this_process_owner(profile);
  std::vector<std::string> in_use;
  if (!user_cache_home().temporary.empty())
    in_use.push_back(user_cache_home().temporary);
  if (folders.temporary_cache)
    in_use.push_back(folders.temporary_cache->path());
  sweep_temporary_caches(g_get_tmp_dir(), self, in_use);
  downloads::sweep_staging_folders(downloads::user_folder_path(), self);
}

} // namespace

shell::Result<EngineFolders> claim_engine_folders(std::string_view identifier) {
  const std::string id(identifier);
  GCharPtr data(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  GCharPtr cache(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));

  auto lock = claim_profile(data.get());
  if (!lock)
    return std::move(lock).error();

  EngineFolders folders{data.get(), {}, std::move(lock).value(), nullptr};
  const auto prepared = prepare_folder(cache.get());
  const int cache_error = prepared ? 0 : prepared.error().code;
  int temporary_error = 0;
  if (!prepared) {
    TemporaryCache temporary = make_temporary_cache();
    folders.temporary_cache = std::move(temporary.folder);
    temporary_error = temporary.error;
    if (folders.temporary_cache)
      mark_temporary(*folders.temporary_cache, folders.data);
  }
  sweep_left_behind(folders.data, folders);
  const CacheChoice choice = choose_cache_folder(
      cache.get(), cache_error, folders.temporary_cache ? folders.temporary_cache->path() : "",
      temporary_error);
  if (choice.folder.empty()) {
    return shell::Error{"CacheFolder", choice.notice};
  }
  if (!choice.notice.empty())
    log::message(choice.notice);
  folders.cache = choice.folder;
  return folders;
}

std::unique_ptr<PrivateTemporaryFolder> replace_unusable_cache_root(std::string_view identifier) {
  // GLib's own choice, which it keeps once asked: so it is not asked here.
  const char *env = g_getenv("XDG_CACHE_HOME");
  GCharPtr root(env && *env ? g_strdup(env)
                            : g_build_filename(g_get_home_dir(), ".cache", nullptr));
  const auto prepared = prepare_folder(root.get());
  if (prepared)
    return nullptr;
  TemporaryCache temporary = make_temporary_cache();
  const CacheChoice choice =
      choose_cache_folder(root.get(), prepared.error().code,
                          temporary.folder ? temporary.folder->path() : "", temporary.error);
  log::message(choice.notice);
  if (choice.folder.empty())
    return nullptr; // the engine's own folder is checked again, and its failure reported
  mark_temporary(*temporary.folder, profile_folder(identifier));
  UserCacheHome &kept = user_cache_home();
  kept.replaced = true;
  kept.value = env ? std::optional<std::string>(env) : std::nullopt;
  kept.temporary = choice.folder;
  g_setenv("XDG_CACHE_HOME", choice.folder.c_str(), TRUE);
  return std::move(temporary.folder);
}

void give_user_environment(GAppLaunchContext *context) {
  const UserCacheHome &kept = user_cache_home();
  if (!kept.replaced)
    return;
  if (kept.value)
    g_app_launch_context_setenv(context, "XDG_CACHE_HOME", kept.value->c_str());
  else
    g_app_launch_context_unsetenv(context, "XDG_CACHE_HOME");
}

void present_windows(const GtkApp &app) {
  for (const auto &record : app.windows())
    gtk_window_present(record.window);
}

} // namespace morvane::gtk
