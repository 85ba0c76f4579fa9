// The program's start-up logic: run, and the setup hook that opens the main
// window.
#pragma once

#include "lib/context.hpp"
#include "shell/shell.hpp"

#include "base/result.hpp"

#include <functional>
#include <string_view>

namespace morvane {

// The fatal exit status of every start-up failure.
inline constexpr int fatal_exit_status = 101;

// The context worker thread: its stack and its name (32 characters).
inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;
inline constexpr std::string_view context_thread_name = "builds the generated app context";

// The setup hook: creates the window `main` with its web view on the splash
// page and the navigation filter.
shell::Result<void> setup_main_window(shell::AppHandle &app);

// What run starts with. The product uses the defaults; the process tests swap
// in failing parts to reach each fatal path.
struct RunParts {
  std::function<ShellContext()> build_context;
  shell::SetupHook setup_hook = setup_main_window;
};
RunParts default_run_parts();

// Starts the process: builds the context on its worker thread, hands it to the
// runner and returns the exit status (0 once the window has been closed, 101
// after a fatal report on standard error).
int run_with(RunParts parts);

// The process entry's one call: runs and ends the process with its status.
[[noreturn]] void run();

// Runs `build` on a new thread with an 8 MiB stack and returns its result.
// Exposed for tests of the thread itself. The thread cannot throw past its
// start routine, so a failure is an error here: of kind `thread_start_failed`
// when the thread could not be started (the message is the system's reason and
// its number), or `context_build_failed` when `build` threw (its report, one
// line naming the thread, has been written on standard error).
inline constexpr std::string_view thread_start_failed = "ThreadStart";
inline constexpr std::string_view context_build_failed = "ContextBuild";
Result<ShellContext> build_context_on_thread(const std::function<ShellContext()> &build);

} // namespace morvane
