#include "lib/instance.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// g_mkdir_with_parents reports a file standing where a folder should be as
// ENOTDIR (for the folder itself as well as for a parent).
int make_folder(const std::string &folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return errno ? errno : EIO;
  return 0;
}

} // namespace

ProfileClaim claim_profile(const std::string &folder) {
  ProfileClaim claim;
  if (const int error = make_folder(folder)) {
    claim.failed_path = folder;
    claim.error = error;
    return claim;
  }
  const std::string lock_path = folder + "/" + std::string(instance_lock_name);
  // No O_TRUNC: a second start must not change what the first one holds.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    claim.failed_path = lock_path;
    claim.error = errno;
    return claim;
  }
  InstanceLock lock(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      claim.status = ProfileClaim::Status::AlreadyRunning;
      return claim;
    }
    // A file system without locks: the shell cannot make sure it is alone on
    // the profile, so it does not start.
    claim.failed_path = lock_path;
    claim.error = errno;
    return claim;
  }
  claim.status = ProfileClaim::Status::Held;
  claim.lock = std::move(lock);
  return claim;
}

std::string profile_unusable_message(const std::string &folder, const ProfileClaim &claim) {
  std::string message = "the profile folder " + folder + " cannot be used: ";
  if (claim.failed_path != folder)
    message += claim.failed_path + ": ";
  return message + std::strerror(claim.error);
}

int prepare_folder(const std::string &folder) {
  if (const int error = make_folder(folder))
    return error;
  std::string probe = folder + "/.probe-XXXXXX";
  const int fd = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno ? errno : EIO;
  close(fd);
  g_unlink(probe.c_str());
  return 0;
}

PrivateTemporaryFolder::PrivateTemporaryFolder(std::string_view name_prefix) {
  std::string pattern = std::string(g_get_tmp_dir()) + "/" + std::string(name_prefix) + "XXXXXX";
  if (!mkdtemp(pattern.data())) { // made with mode 0700
    error_ = errno;
    return;
  }
  path_ = std::move(pattern);
}

namespace {
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  std::remove(path); // a file, or a folder already emptied (depth first)
  return 0;
}
} // namespace

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
  if (path_.empty())
    return;
  // Depth first, never following a link and never leaving the file system:
  // only what was made inside the folder goes. The engine's helper processes
  // end a moment after the program lets go of them and may still write a
  // file as they go, so a folder that is not yet gone is tried again for up
  // to two seconds.
  for (int attempt = 0; attempt < 40; ++attempt) {
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    if (access(path_.c_str(), F_OK) != 0)
      return;
    g_usleep(50 * 1000);
  }
}

CacheChoice choose_cache_folder(const std::string &preferred, int preferred_error,
                                const std::string &fallback, int fallback_error) {
  if (preferred_error == 0)
    return CacheChoice{preferred, {}};
  const std::string reason = std::strerror(preferred_error);
  if (fallback.empty())
    return CacheChoice{{},
                       "the cache folder " + preferred + " cannot be used (" + reason +
                           "), and no temporary folder could be made in its place (" +
                           std::strerror(fallback_error) + ")"};
  return CacheChoice{fallback, "the cache folder " + preferred + " cannot be used (" + reason +
                                   "); the cache is kept in " + fallback +
                                   " until Morvane CRM ends"};
}

} // namespace morvane
