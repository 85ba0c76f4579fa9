// One instance per profile in the GTK backend: the folders the engine is
// given, claimed for this process before the engine touches them, and the
// answer to a later start that the session bus passes on.
#pragma once

#include "lib/instance.hpp"
#include "shell/shell.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

namespace morvane::gtk {

class GtkApp;

// The engine's folders for this run. Destroy only after the engine is gone:
// the lock keeps other starts off the profile until then, and a temporary
// cache folder is removed with this value.
struct EngineFolders {
  std::string data;  // the profile: $XDG_DATA_HOME/<identifier>
  std::string cache; // $XDG_CACHE_HOME/<identifier>, or a private temporary folder
  InstanceLock lock;
  std::unique_ptr<PrivateTemporaryFolder> temporary_cache;
};

// Claims the profile folder of `identifier` (see claim_profile for the errors)
// and picks the cache folder. An
// unusable cache folder is replaced by a private temporary one, with a line
// on standard error that says so. Once the profile is held, what earlier runs
// of it left behind (temporary cache folders, partial downloads' staging
// folders) is removed. An error when another process holds the
// profile (already_running_kind), or when the profile folder, or every cache
// folder, is unusable.
shell::Result<EngineFolders> claim_engine_folders(std::string_view identifier);

// The engine's helper processes keep files under the user's cache folder (and
// its sandbox, where XDG_RUNTIME_DIR is unset, its sockets too) and do not
// start when it cannot be used. When it cannot, a private temporary folder
// takes its place for the whole process, its helpers included, through
// XDG_CACHE_HOME, with a line on standard error that says so; the folder is
// marked as made for the profile of `identifier`. To be called while the
// process has one thread, before the toolkit starts; the returned folder is
// removed when the value goes.
std::unique_ptr<PrivateTemporaryFolder> replace_unusable_cache_root(std::string_view identifier);

// Gives the programs started through `context` (the desktop's applications
// for a file or a folder) the user's own XDG_CACHE_HOME, or none when the user
// had none, instead of the temporary folder this process uses: theirs is not
// removed when this program ends.
void give_user_environment(GAppLaunchContext *context);

// A later start of the program, passed on by the session bus: the running
// windows come to the front; nothing new is made.
void present_windows(const GtkApp &app);

} // namespace morvane::gtk
