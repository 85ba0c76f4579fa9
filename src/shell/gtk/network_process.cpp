#include "shell/gtk/network_process.hpp"

#include "base/glib_ptr.hpp"
#include "base/log.hpp"
#include "lib/engine_processes.hpp"

#include <cerrno>
#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

namespace ep = engine_processes;

std::optional<ep::ProcessEntry> read_entry(const std::string &pid) {
  const std::string path = "/proc/" + pid + "/stat";
  char *text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr))
    return std::nullopt;
  const GCharPtr owned(text);
  return ep::parse_stat(std::string_view(text, size));
}

// The engine's network process among this process's children, if one runs.
int find_network_process() {
  const int self = int(getpid());
  GDir *dir = g_dir_open("/proc", 0, nullptr);
  if (!dir)
    return 0;
  int found = 0;
  while (const char *name = g_dir_read_name(dir)) {
    if (name[0] < '1' || name[0] > '9')
      continue;
    const auto entry = read_entry(name);
    if (entry && ep::is_running_network_process(*entry, self)) {
      found = entry->pid;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

} // namespace

NetworkProcessWatch::NetworkProcessWatch(std::function<void()> ended) : ended_(std::move(ended)) {}

NetworkProcessWatch::~NetworkProcessWatch() { stop(); }

void NetworkProcessWatch::stop() {
  if (source_)
    g_source_remove(source_);
  source_ = 0;
  if (descriptor_ >= 0)
    close(descriptor_);
  descriptor_ = -1;
  pid_ = 0;
}

void NetworkProcessWatch::watch() {
  const int pid = find_network_process();
  if (pid == 0 || pid == pid_)
    return;
  stop();
  // A descriptor of the process itself: it becomes readable when the
  // process ends, and taking it reaps nothing (the engine reaps its child).
  const int descriptor = int(syscall(SYS_pidfd_open, pid, 0));
  if (descriptor < 0) {
    log::warning(
        "the engine's network process cannot be watched: " + std::string(g_strerror(errno)) +
        "; a download it was running when it ended would not be told");
    return;
  }
  // The process found may have ended, and its number gone to another, just
  // before the descriptor was taken.
  const auto entry = read_entry(std::to_string(pid));
  if (!entry || !ep::is_running_network_process(*entry, int(getpid()))) {
    close(descriptor);
    return;
  }
  pid_ = pid;
  descriptor_ = descriptor;
  source_ = g_unix_fd_add(descriptor_, G_IO_IN, on_end, this);
}

gboolean NetworkProcessWatch::on_end(gint, GIOCondition, gpointer data) {
  auto *self = static_cast<NetworkProcessWatch *>(data);
  log::debug("the engine's network process " + std::to_string(self->pid_) + " ended");
  self->source_ = 0; // removed by the return below
  self->stop();
  log::at_c_entry("ending the downloads of the network process", [&] { self->ended_(); });
  return G_SOURCE_REMOVE;
}

} // namespace morvane::gtk
