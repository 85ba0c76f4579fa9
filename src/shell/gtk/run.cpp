// The backend's run_application: the toolkit, the unique application on the
// session bus, the setup hook from its activate signal, and the main loop.
#include "base/log.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/instance.hpp"
#include "shell/gtk/rendering.hpp"
#include "shell/gtk/signals.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <exception>
#include <list>
#include <string>
#include <utility>

namespace morvane::shell {

namespace {

// Runs the setup hook from the application's activate signal, a C callback:
// what the hook throws is its error, not an unwinding through GLib.
Result<void> run_setup_hook(const SetupHook &hook, AppHandle &app) noexcept {
  try {
    return hook(app);
  } catch (const std::exception &e) {
    return Error{"SetupHook", e.what()};
  } catch (...) {
    return Error{"SetupHook", "the setup hook failed with an exception that is not a "
                              "std::exception"};
  }
}

} // namespace

Result<RunEnd, RunError> run_application(Builder builder, ShellContext context) {
  // On a machine without a GPU, GTK draws with cairo rather than with GL on a
  // software rasteriser, which is both slower to the first page and heavier,
  // and neither GDK nor this process starts GL at all (lib/rendering.hpp).
  // What the user set stays.
  const bool software_rendering = gtk::apply_software_rendering();
  // The programs and dialogs the shell starts (a download opened, its
  // folder shown, a file chooser's first folder) start from the user's home,
  // not from wherever the shell was started.
  if (g_chdir(g_get_home_dir()) != 0)
    log::warning(std::string("could not change to the home folder ") + g_get_home_dir() + ": " +
                 g_strerror(errno));
  // Before the toolkit starts threads or reads the folder: kept until the
  // engine is gone (declared before it).
  const auto cache_root = gtk::replace_unusable_cache_root(context.config.identity.identifier);
  // Screen readers name the application by this (the accessible
  // application's name), not by the executable's.
  const std::string name = context.config.identity.product_name.value_or(std::string(product_name));
  if (const char *set = g_get_application_name(); !set || name != set)
    g_set_application_name(name.c_str());
  if (!gtk_init_check()) {
    const char *display = g_getenv("DISPLAY");
    return RunError{
        RunError::Stage::Backend,
        Error{"InitFailed", std::string("failed to open the display ") +
                                (display && *display ? display : "(DISPLAY is unset)")}};
  }
  // The application identifier makes the application unique on the session
  // bus: a second start passes an activation to the running one and ends with
  // status 0, before anything of its own is set up. Desktops match the
  // windows to the installed desktop entry by it too.
  // Without a session bus it cannot be unique: the lock in the profile
  // folder keeps a second start off the profile then.
  const std::string &identifier = context.config.identity.identifier;
  if (!g_application_id_is_valid(identifier.c_str())) {
    return RunError{RunError::Stage::Backend,
                    Error{"InvalidIdentifier", "the application identifier \"" + identifier +
                                                   "\" is not valid on the session bus"}};
  }
  auto application =
      gtk::adopt(gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  gtk::GtkApp app(std::move(context), application.get(), software_rendering);
  const SetupHook &hook = builder.setup_hook();
  bool set_up = false;
  Result<RunEnd, RunError> outcome = RunEnd::LastWindowClosed;
  gtk::connect_signal<void(GApplication *)>(application.get(), "activate", [&](GApplication *self) {
    // Later activations are later starts: the window comes to the front, and
    // the setup hook is not run again.
    if (set_up) {
      gtk::present_windows(app);
      return;
    }
    set_up = true;
    Result<void> done = run_setup_hook(hook, app);
    if (done)
      return;
    // Without a session bus (or from another bus session) the lock in the
    // profile folder found the program running: this start ends quietly.
    if (app.profile_in_use())
      outcome = RunEnd::AlreadyRunning;
    else
      outcome = RunError{RunError::Stage::Setup, std::move(done).error()};
    for (const auto &record : std::list<gtk::WindowRecord>(app.windows())) {
      gtk_window_destroy(record.window);
    }
    g_application_quit(self);
  });
  // SIGTERM, SIGINT and SIGHUP end the run as closing the window does.
  const gtk::CloseOnSignals close_on_signals(app);
  g_application_run(G_APPLICATION(application.get()), 0, nullptr);
  return outcome;
}

} // namespace morvane::shell
