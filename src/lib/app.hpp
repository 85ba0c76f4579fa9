// The program's start-up logic: run, and the setup hook that opens the main
// window.
#pragma once

#include "lib/context.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <optional>

namespace morvane {

// The fatal exit status of every start-up failure.
inline constexpr int fatal_exit_status = 101;

// The context worker thread: its stack and its name (32 characters).
inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;
inline constexpr std::string_view context_thread_name = "builds the generated app context";

// The setup hook: creates the window `main` with its web view on the splash
// page and the navigation filter.
std::optional<shell::Error> setup_main_window(shell::AppHandle &app);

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
// Exposed for tests of the thread itself. On failure to start the thread,
// returns the system error number in `start_error`; when `build` throws, its
// report has been written and `context` is empty.
struct ContextThreadResult {
  std::optional<ShellContext> context;
  int start_error = 0;
};
ContextThreadResult build_context_on_thread(const std::function<ShellContext()> &build);

} // namespace morvane
