#include "app/app.hpp"

#include "app/engine_errors.hpp"
#include "app/locale_dir.hpp"

#include "lib/instance.hpp"
#include "lib/navigation.hpp"
#include "lib/texts.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace morvane {

// The running report names the product.
static_assert(texts::fatal_running.ends_with(product_name));

namespace {

struct ThreadJob {
  const std::function<ShellContext()> *build;
  std::optional<ShellContext> result;
};

void report(const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Written without allocating: it runs in a catch handler on the thread.
void report_thread_failure(const char *what) noexcept {
  std::fprintf(stderr, "the thread '%.*s' failed: %s\n", int(context_thread_name.size()),
               context_thread_name.data(), what);
  std::fflush(stderr);
}

void *context_thread_main(void *arg) {
  auto *job = static_cast<ThreadJob *>(arg);
  // Linux keeps 15 characters of a thread's name; the full name is in reports.
  std::string os_name(context_thread_name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
  // Nothing may unwind out of a thread's start routine: a failure of the
  // builder is reported here, in one line naming the thread, and leaves the
  // result empty.
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception &e) {
    report_thread_failure(e.what());
  } catch (...) {
    report_thread_failure("an exception that is not a std::exception");
  }
  return nullptr;
}

} // namespace

Result<ShellContext> build_context_on_thread(const std::function<ShellContext()> &build) {
  ThreadJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Set explicitly: neither RLIMIT_STACK nor any environment setting applies.
  int rc = pthread_attr_setstacksize(&attr, context_thread_stack_size);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return Error{std::string(thread_start_failed),
                 std::string(std::strerror(rc)) + " (errno " + std::to_string(rc) + ")"};
  pthread_join(thread, nullptr);
  if (!job.result)
    return Error{std::string(context_build_failed),
                 "the thread '" + std::string(context_thread_name) + "' ended without building it"};
  return std::move(*job.result);
}

shell::Result<void> setup_main_window(shell::AppHandle &app) {
  auto window = shell::WebviewWindowBuilder(app, std::string(main_window_label),
                                            shell::WebviewUrl::app("index.html"))
                    .title(std::string(product_name))
                    .inner_size(1280.0, 820.0)
                    .min_inner_size(380.0, 600.0)
                    .resizable(true)
                    .on_navigation({[](std::string_view url) { return allow_navigation(url); },
                                    admitted_destinations()})
                    .build();
  if (!window)
    return std::move(window).error();
  // The shell keeps the window; the handle is dropped here.
  return {};
}

RunParts default_run_parts() {
  return RunParts{[] { return build_context(embedded_asset_table()); }, setup_main_window};
}

int run_with(RunParts parts) {
  bind_text_domain();
  shell::Builder builder;
  builder.setup(std::move(parts.setup_hook));

  Result<ShellContext> built = build_context_on_thread(parts.build_context);
  if (!built) {
    const Error &error = built.error();
    const std::string_view heading =
        error.kind == thread_start_failed ? texts::fatal_thread_start : texts::fatal_context;
    report(std::string(heading) + ": " + error.message);
    return fatal_exit_status;
  }

  // The engine's fatal errors that the program knows get its own report.
  const EngineErrorReports engine_errors;
  auto outcome = shell::run_application(std::move(builder), std::move(built).value());
  if (!outcome) {
    const shell::RunError &failure = outcome.error();
    switch (failure.stage) {
    case shell::RunError::Stage::Backend:
      report(std::string(texts::fatal_running) + ": " + failure.error.debug());
      break;
    case shell::RunError::Stage::Setup:
      report(std::string(texts::fatal_setup) + ": " + failure.error.message);
      break;
    }
    return fatal_exit_status;
  }
  if (outcome.value() == shell::RunEnd::AlreadyRunning)
    report(std::string(already_running_message));
  return 0;
}

void run() { std::exit(run_with(default_run_parts())); }

} // namespace morvane
