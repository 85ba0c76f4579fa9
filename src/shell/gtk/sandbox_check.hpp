// The engine's sandbox tried before the engine starts (lib/sandbox.hpp): the
// probe runs while the toolkit and the application start, and the engine's
// set-up waits for its answer. A sandbox that cannot start fails the set-up
// with the cause and what to do, instead of the engine's trap at its first
// web process.
#pragma once

#include "lib/sandbox.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/shell.hpp"

#include <gio/gio.h>

#include <optional>

namespace morvane::gtk {

class SandboxCheck {
public:
  // Starts bubblewrap as the engine would, unless the engine runs without it.
  SandboxCheck();
  ~SandboxCheck();
  SandboxCheck(const SandboxCheck &) = delete;
  SandboxCheck &operator=(const SandboxCheck &) = delete;

  // Waits for the probe and judges it (once; later calls give the same
  // answer): nothing, or an error whose message is the fatal report's text.
  shell::Result<void> result();

private:
  GObjectPtr<GSubprocess> probe_;
  std::optional<sandbox::ProbeOutcome> outcome_;
};

} // namespace morvane::gtk
