// One instance per profile, and the folders the engine keeps its data in.
//
// The engine's network process writes the cookie and storage databases of the
// profile folder; two engines on one profile would corrupt them. Where the
// session bus makes the application unique, a second start only asks the
// first to show its window. Where there is no session bus, or a start comes
// from another bus session, a lock on a file in the profile folder keeps the
// second start off the profile: the lock is taken before the engine touches
// the folder and held until the process ends, and the system drops it when
// the process ends however it ends, so a crash leaves nothing stale.
//
// The cache folder holds nothing the user would miss: when it cannot be used,
// a private temporary folder takes its place for the run.
#pragma once

#include "base/result.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The lock file's name inside the profile folder.
inline constexpr std::string_view instance_lock_name = "instance.lock";

// What a second start says on standard error before it ends with status 0.
inline constexpr std::string_view already_running_message =
    "Morvane CRM is already running with this profile; this start ends without opening it.";

// The kind of the error claim_profile returns when another process holds the
// profile; its message is already_running_message.
inline constexpr std::string_view already_running_kind = "AlreadyRunning";
// The kind of the error claim_profile returns for a profile folder that cannot
// be used.
inline constexpr std::string_view profile_folder_kind = "ProfileFolder";

// A failure of the file system: `error.message` names what failed and gives
// the system's reason; `code` is the system's error number, for callers that
// decide on it or tell the user in their own words.
struct SystemError {
  Error error;
  int code = 0;
};

// An exclusive lock on the profile's lock file, held while the value lives.
// The descriptor is closed on exec, so no program the shell starts keeps it.
class InstanceLock {
public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(InstanceLock &&other) noexcept;
  InstanceLock &operator=(InstanceLock &&other) noexcept;
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  bool held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// Makes the profile folder (and its parents) where missing, private to the
// user, opens its lock file and takes the lock without waiting. Never
// truncates or removes anything: the lock file's contents are not used.
// The held lock, or an error: already_running_kind when another process holds
// the lock (leave the folder alone); profile_folder_kind when the folder or
// its lock file cannot be made, opened or locked, its message naming the
// folder, and the lock file when that was what failed, with the system's
// reason.
Result<InstanceLock> claim_profile(const std::string &folder);

// Makes `folder` (and its parents) where missing and checks that a file can be
// made in it (a probe file, removed at once). An error naming the folder and
// the system's reason otherwise: ENOTDIR when a file stands where the folder
// or a parent should be.
Result<void, SystemError> prepare_folder(const std::string &folder);

// A private folder (mode 0700) made under the system's temporary folder,
// removed with everything in it when the value goes.
class PrivateTemporaryFolder {
public:
  // Makes the folder, its name `name_prefix` and a random part; an error
  // naming the system's temporary folder and the reason when it cannot.
  static Result<std::unique_ptr<PrivateTemporaryFolder>, SystemError>
  make(std::string_view name_prefix);
  ~PrivateTemporaryFolder();
  PrivateTemporaryFolder(const PrivateTemporaryFolder &) = delete;
  PrivateTemporaryFolder &operator=(const PrivateTemporaryFolder &) = delete;

  const std::string &path() const { return path_; }

private:
  explicit PrivateTemporaryFolder(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

// Where the cache goes for this run, and what the user is told about it.
struct CacheChoice {
  std::string folder;
  std::string notice; // empty when the user's own cache folder is used
};

// Picks the cache folder: `preferred` when prepare_folder accepted it
// (`preferred_error` 0), else `fallback` (a private temporary folder), with a
// notice naming the unusable folder and the system's reason. When the
// fallback could not be made either (`fallback` empty, `fallback_error` its
// reason), `folder` is empty and `notice` says why neither can be used.
CacheChoice choose_cache_folder(const std::string &preferred, int preferred_error,
                                const std::string &fallback, int fallback_error);

// Who made a folder the shell leaves in a place it shares with others (a
// download's staging folder in the Downloads folder, a temporary cache folder
// in the system's temporary folder), written into the folder as it is made.
// A later start removes such a folder only when its maker is known to be gone:
// after SIGKILL or a power cut nothing else would.
struct FolderOwner {
  std::string profile; // the profile folder of the instance that made it
  long long pid = 0;   // its process
  std::string boot;    // the system's boot identifier then; empty where unknown

  bool operator==(const FolderOwner &) const = default;
};

// The marker file's name inside such a folder.
inline constexpr std::string_view owner_marker_name = ".morvane-owner";

// This process, as the owner of what it makes for the profile `profile`.
FolderOwner this_process_owner(const std::string &profile);

// The marker's text, and the owner it names (nothing for a text that is not a
// whole marker: such a folder is never taken for stale).
std::string owner_marker_text(const FolderOwner &owner);
std::optional<FolderOwner> parse_owner_marker(std::string_view text);

// Writes the marker into `folder`, as a new file; an error naming the marker
// and the system's reason when it cannot.
Result<void, SystemError> write_owner_marker(const std::string &folder, const FolderOwner &owner);

// Whether a folder whose marker names `marker` (nothing when it has no
// readable marker) was left behind by an instance that is gone, as seen by
// `self`, which holds the lock of its profile: only a folder of the same
// profile, made before the last boot, or by a process that no longer runs
// (`marker_process_running`, false for this process's own id: this process
// keeps what it made itself out of the sweep).
bool left_behind(const std::optional<FolderOwner> &marker, const FolderOwner &self,
                 bool marker_process_running);

// Whether a process `pid` exists on this system.
bool process_running(long long pid);

// The marker of `folder`, when `folder` is a real folder (not a link) of this
// user with a readable marker in it; nothing otherwise.
std::optional<FolderOwner> read_folder_owner(const std::string &folder);

// Whether `folder` was left behind (see left_behind), checked on the system.
bool folder_left_behind(const std::string &folder, const FolderOwner &self);

// The prefix of a temporary cache folder's name.
inline constexpr std::string_view temporary_cache_prefix = "morvane-crm-cache-";

// Removes the temporary cache folders in `temporary` (the system's temporary
// folder) that earlier runs of `self`'s profile left behind, except those in
// `in_use`, with everything in them, never following a link or leaving the
// file system. Returns the folders removed.
std::vector<std::string> sweep_temporary_caches(const std::string &temporary,
                                                const FolderOwner &self,
                                                std::span<const std::string> in_use);

// Removes `path` and everything under it, depth first, never following a link
// and never leaving its file system. Folders that are not emptied stay.
void remove_tree(const std::string &path);

} // namespace morvane
