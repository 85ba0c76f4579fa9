// The shell's own run path with one part swapped for a failing one, so that
// the process tests reach each fatal exit:
//   faults context   the context builder fails on its thread
//   faults setup     the setup hook returns an error
// and, to see what a run that ends with a download under way leaves behind:
//   faults download URL   the usual window, whose view then loads URL (a
//                         download from a server of the test's own)
//   faults print URL      the same, and the print dialog over the window
#include "app/app.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/print.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

int main(int argc, char **argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  morvane::RunParts parts = morvane::default_run_parts();
  if (mode == "context") {
    parts.build_context = []() -> morvane::ShellContext {
      throw std::invalid_argument("invalid semantic version \"0.1\"");
    };
  } else if (mode == "setup") {
    parts.setup_hook = [](morvane::shell::AppHandle &) -> morvane::shell::Result<void> {
      return morvane::shell::Error{"WebviewCreation", "the web view could not be created"};
    };
  } else if ((mode == "download" || mode == "print") && argc > 2) {
    const bool print = mode == "print";
    parts.setup_hook = [url = std::string(argv[2]), print](morvane::shell::AppHandle &app) {
      auto opened = morvane::setup_main_window(app);
      const morvane::gtk::GtkApp *gtk_app = morvane::gtk::GtkApp::current();
      const morvane::gtk::WindowRecord *main = gtk_app ? gtk_app->find_window("main") : nullptr;
      if (opened && main) {
        webkit_web_view_load_uri(main->view, url.c_str());
        // The dialog runs its own main loop, which runs the download too.
        if (print)
          g_idle_add_once([](gpointer view) { morvane::gtk::print_page(WEBKIT_WEB_VIEW(view)); },
                          main->view);
      }
      return opened;
    };
  } else {
    std::fprintf(stderr, "usage: faults context|setup|download URL|print URL\n");
    return 2;
  }
  return morvane::run_with(std::move(parts));
}
