#include "shell/gtk/sandbox_check.hpp"

#include "lib/build_config.hpp"

#include <cerrno>
#include <string>
#include <vector>

namespace morvane::gtk {

namespace {

int spawn_errno(const GError *error) {
  if (error && error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
    case G_SPAWN_ERROR_NOENT:
      return ENOENT;
    case G_SPAWN_ERROR_ACCES:
    case G_SPAWN_ERROR_PERM:
      return EACCES;
    default:
      break;
    }
  }
  return EIO;
}

} // namespace

SandboxCheck::SandboxCheck() {
  if (!sandbox::engine_runs_bwrap(g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"),
                                  g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS))) {
    outcome_.emplace(); // nothing to try: it "starts"
    return;
  }
  const std::vector<std::string> command = sandbox::probe_command();
  std::vector<const char *> argv;
  for (const auto &word : command)
    argv.push_back(word.c_str());
  argv.push_back(nullptr);
  GError *error = nullptr;
  probe_ = adopt(g_subprocess_newv(
      argv.data(),
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error));
  if (!probe_) {
    sandbox::ProbeOutcome failed;
    failed.spawned = false;
    failed.spawn_error = spawn_errno(error);
    failed.spawn_message = error ? error->message : "unknown reason";
    outcome_ = std::move(failed);
  }
  if (error)
    g_error_free(error);
}

SandboxCheck::~SandboxCheck() {
  // A probe not waited for (a run that ended before its engine started) is
  // not left running.
  if (probe_ && !outcome_)
    g_subprocess_force_exit(probe_.get());
}

shell::Result<void> SandboxCheck::result() {
  if (!outcome_) {
    sandbox::ProbeOutcome outcome;
    GBytes *err_bytes = nullptr;
    GError *error = nullptr;
    if (!g_subprocess_communicate(probe_.get(), nullptr, nullptr, nullptr, &err_bytes, &error)) {
      outcome.spawned = false;
      outcome.spawn_error = EIO;
      outcome.spawn_message = error ? error->message : "unknown reason";
      g_clear_error(&error);
    } else {
      if (err_bytes) {
        gsize size = 0;
        const auto *data = static_cast<const char *>(g_bytes_get_data(err_bytes, &size));
        outcome.said.assign(data ? data : "", data ? size : 0);
      }
      outcome.signalled = g_subprocess_get_if_signaled(probe_.get());
      outcome.status = outcome.signalled ? g_subprocess_get_term_sig(probe_.get())
                                         : g_subprocess_get_exit_status(probe_.get());
    }
    if (err_bytes)
      g_bytes_unref(err_bytes);
    outcome_ = std::move(outcome);
  }
  if (auto failure = sandbox::probe_failure(*outcome_, build::executable_name))
    return shell::Error{"SandboxUnavailable", std::move(*failure)};
  return {};
}

} // namespace morvane::gtk
