#include "lib/instance.hpp"

#include "base/glib_ptr.hpp"
#include "lib/language.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace morvane {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0)
    close(fd_); // closing the only descriptor drops the lock
}

InstanceLock::InstanceLock(InstanceLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

namespace {

// The system's reason, in English as the sentences around it: these reports
// are diagnostics on standard error, not texts of the shell's catalogue.
std::string english_reason(int code) { return language::system_reason(code, "C"); }

// The error number of the call that just failed, never 0.
int last_error() { return errno ? errno : EIO; }

SystemError system_error(std::string_view kind, const std::string &what, int code) {
  return SystemError{Error{std::string(kind), what + ": " + english_reason(code)}, code};
}

// g_mkdir_with_parents reports a file standing where a folder should be as
// ENOTDIR (for the folder itself as well as for a parent).
int make_folder(const std::string &folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return last_error();
  return 0;
}

// An unusable profile folder: names the folder, and the lock file when that
// was what failed, with the system's reason.
Error profile_unusable(const std::string &folder, const std::string &failed_path, int code) {
  std::string message = "the profile folder " + folder + " cannot be used: ";
  if (failed_path != folder)
    message += failed_path + ": ";
  return Error{std::string(profile_folder_kind), message + english_reason(code)};
}

} // namespace

Result<InstanceLock> claim_profile(const std::string &folder) {
  if (const int error = make_folder(folder))
    return profile_unusable(folder, folder, error);
  const std::string lock_path = folder + "/" + std::string(instance_lock_name);
  // No O_TRUNC: a second start must not change what the first one holds.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return profile_unusable(folder, lock_path, last_error());
  InstanceLock lock(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return Error{std::string(already_running_kind), std::string(already_running_message)};
    // A file system without locks: the shell cannot make sure it is alone on
    // the profile, so it does not start.
    return profile_unusable(folder, lock_path, last_error());
  }
  return lock;
}

Result<void, SystemError> prepare_folder(const std::string &folder) {
  if (const int error = make_folder(folder))
    return system_error("FolderUnusable", "the folder " + folder + " cannot be made", error);
  std::string probe = folder + "/.probe-XXXXXX";
  const int fd = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return system_error("FolderUnusable", "no file can be made in the folder " + folder,
                        last_error());
  close(fd);
  g_unlink(probe.c_str());
  return {};
}

Result<std::unique_ptr<PrivateTemporaryFolder>, SystemError>
PrivateTemporaryFolder::make(std::string_view name_prefix) {
  std::string pattern = std::string(g_get_tmp_dir()) + "/" + std::string(name_prefix) + "XXXXXX";
  if (!mkdtemp(pattern.data())) // made with mode 0700
    return system_error("TemporaryFolder",
                        "no private folder can be made in " + std::string(g_get_tmp_dir()),
                        last_error());
  return std::unique_ptr<PrivateTemporaryFolder>(new PrivateTemporaryFolder(std::move(pattern)));
}

namespace {
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  std::remove(path); // a file, or a folder already emptied (depth first)
  return 0;
}
} // namespace

void remove_tree(const std::string &path) {
  // Only what was made inside the folder goes.
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
  if (path_.empty())
    return;
  // The engine's helper processes end a moment after the program lets go of
  // them and may still write a file as they go, so a folder that is not yet
  // gone is tried again for up to two seconds.
  for (int attempt = 0; attempt < 40; ++attempt) {
    remove_tree(path_);
    if (access(path_.c_str(), F_OK) != 0)
      return;
    g_usleep(50 * 1000);
  }
}

CacheChoice choose_cache_folder(const std::string &preferred, int preferred_error,
                                const std::string &fallback, int fallback_error) {
  if (preferred_error == 0)
    return CacheChoice{preferred, {}};
  const std::string reason = english_reason(preferred_error);
  if (fallback.empty())
    return CacheChoice{{},
                       "the cache folder " + preferred + " cannot be used (" + reason +
                           "), and no temporary folder could be made in its place (" +
                           english_reason(fallback_error) + ")"};
  return CacheChoice{fallback, "the cache folder " + preferred + " cannot be used (" + reason +
                                   "); the cache is kept in " + fallback +
                                   " until Morvane CRM ends"};
}

namespace {

constexpr const char *marker_group = "Owner";

// The system's identifier of this boot (Linux), or empty.
std::string boot_id() {
  gchar *text = nullptr;
  if (!g_file_get_contents("/proc/sys/kernel/random/boot_id", &text, nullptr, nullptr))
    return {};
  GCharPtr owned(text);
  return g_strstrip(text);
}

bool is_own_folder(const std::string &path) {
  GStatBuf st;
  return g_lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

} // namespace

FolderOwner this_process_owner(const std::string &profile) {
  return FolderOwner{profile, static_cast<long long>(getpid()), boot_id()};
}

std::string owner_marker_text(const FolderOwner &owner) {
  GKeyFilePtr file(g_key_file_new());
  g_key_file_set_string(file.get(), marker_group, "Profile", owner.profile.c_str());
  g_key_file_set_int64(file.get(), marker_group, "Process", owner.pid);
  g_key_file_set_string(file.get(), marker_group, "Boot", owner.boot.c_str());
  GCharPtr text(g_key_file_to_data(file.get(), nullptr, nullptr));
  return text.get();
}

std::optional<FolderOwner> parse_owner_marker(std::string_view text) {
  GKeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  GCharPtr profile(g_key_file_get_string(file.get(), marker_group, "Profile", nullptr));
  GCharPtr boot(g_key_file_get_string(file.get(), marker_group, "Boot", nullptr));
  GErrorPtr error;
  GError *raw = nullptr;
  const gint64 pid = g_key_file_get_int64(file.get(), marker_group, "Process", &raw);
  error.reset(raw);
  if (!profile || !*profile || !boot || error || pid <= 0)
    return std::nullopt;
  return FolderOwner{profile.get(), static_cast<long long>(pid), boot.get()};
}

Result<void, SystemError> write_owner_marker(const std::string &folder, const FolderOwner &owner) {
  const std::string text = owner_marker_text(owner);
  GCharPtr path(g_build_filename(folder.c_str(), std::string(owner_marker_name).c_str(), nullptr));
  const std::string what = std::string("the marker ") + path.get() + " cannot be written";
  // A new file only: the folder has just been made.
  const int fd = g_open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return system_error("OwnerMarker", what, last_error());
  const ssize_t written = write(fd, text.data(), text.size());
  int error = written == ssize_t(text.size()) ? 0 : (written < 0 ? last_error() : ENOSPC);
  if (close(fd) != 0 && error == 0)
    error = last_error();
  if (error != 0)
    return system_error("OwnerMarker", what, error);
  return {};
}

bool left_behind(const std::optional<FolderOwner> &marker, const FolderOwner &self,
                 bool marker_process_running) {
  if (!marker || marker->profile.empty() || marker->profile != self.profile)
    return false; // not this profile's: another instance may use it
  if (marker->boot != self.boot)
    return true; // no process of an earlier boot runs
  return marker->pid == self.pid || !marker_process_running;
}

bool process_running(long long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
    return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<FolderOwner> read_folder_owner(const std::string &folder) {
  if (!is_own_folder(folder))
    return std::nullopt;
  GCharPtr path(g_build_filename(folder.c_str(), std::string(owner_marker_name).c_str(), nullptr));
  const int fd = g_open(path.get(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buffer[1024];
  ssize_t n = 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A marker is a few lines; anything longer is not one.
    while (text.size() <= 4096 && (n = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, std::size_t(n));
  }
  close(fd);
  if (text.size() > 4096)
    return std::nullopt;
  return parse_owner_marker(text);
}

bool folder_left_behind(const std::string &folder, const FolderOwner &self) {
  const std::optional<FolderOwner> marker = read_folder_owner(folder);
  const bool running = marker && marker->pid != self.pid && process_running(marker->pid);
  return left_behind(marker, self, running);
}

std::vector<std::string> sweep_temporary_caches(const std::string &temporary,
                                                const FolderOwner &self,
                                                std::span<const std::string> in_use) {
  std::vector<std::string> removed;
  GDir *dir = g_dir_open(temporary.c_str(), 0, nullptr);
  if (!dir)
    return removed;
  while (const char *name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, std::string(temporary_cache_prefix).c_str()))
      continue;
    GCharPtr path(g_build_filename(temporary.c_str(), name, nullptr));
    bool used = false;
    for (const auto &folder : in_use)
      used = used || folder == path.get();
    if (used || !folder_left_behind(path.get(), self))
      continue;
    remove_tree(path.get());
    removed.emplace_back(path.get());
  }
  g_dir_close(dir);
  return removed;
}

} // namespace morvane
