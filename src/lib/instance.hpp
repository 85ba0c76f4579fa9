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

#include <string>
#include <string_view>

namespace morvane {

// The lock file's name inside the profile folder.
inline constexpr std::string_view instance_lock_name = "instance.lock";

// What a second start says on standard error before it ends with status 0.
inline constexpr std::string_view already_running_message =
    "Morvane CRM is already running with this profile; this start ends without opening it.";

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

// The outcome of claiming a profile folder for this process.
struct ProfileClaim {
  enum class Status {
    Held,           // the folder is usable and this process holds its lock
    AlreadyRunning, // another process holds the lock: leave the folder alone
    Unusable,       // the folder or its lock file cannot be made or opened
  } status = Status::Unusable;
  InstanceLock lock; // held when status is Held
  // When Unusable: the path that failed (the folder, or the lock file in it)
  // and the system's error number.
  std::string failed_path;
  int error = 0;
};

// Makes the profile folder (and its parents) where missing, private to the
// user, opens its lock file and takes the lock without waiting. Never
// truncates or removes anything: the lock file's contents are not used.
ProfileClaim claim_profile(const std::string &folder);

// The report for an unusable profile folder: names the folder, and the lock
// file when that was what failed, with the system's reason.
std::string profile_unusable_message(const std::string &folder, const ProfileClaim &claim);

// Makes `folder` (and its parents) where missing and checks that a file can be
// made in it (a probe file, removed at once). Returns 0, or the system's error
// number: ENOTDIR when a file stands where the folder or a parent should be.
int prepare_folder(const std::string &folder);

// A private folder (mode 0700) made under the system's temporary folder,
// removed with everything in it when the value goes. Empty `path()` when it
// could not be made; `error()` then holds the system's error number.
class PrivateTemporaryFolder {
public:
  explicit PrivateTemporaryFolder(std::string_view name_prefix);
  ~PrivateTemporaryFolder();
  PrivateTemporaryFolder(const PrivateTemporaryFolder &) = delete;
  PrivateTemporaryFolder &operator=(const PrivateTemporaryFolder &) = delete;

  const std::string &path() const { return path_; }
  int error() const { return error_; }

private:
  std::string path_;
  int error_ = 0;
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

} // namespace morvane
