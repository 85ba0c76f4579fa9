// The print dialog of the app-local page runs a main loop of its own, which
// runs the window meanwhile; the hand-over to the CRM happens while it is
// open, and the page's view leaves the window. Printing afterwards (to a PDF
// file, through the toolkit's file printer) must print the page the dialog was
// opened for, with nothing used after it was freed; run under
// AddressSanitizer too. Usage: keys_print_handover_test keys|direct|folders|failure
//
//   keys    Ctrl+P, pressed through the X server
//   direct  the shell's print_page from the main loop: GTK holds the focused
//           view while a key's handlers run, which print_page must not count
//           on
//   folders the shell started from a folder of its own: the print dialog's file
//           output (the settings the shell gives it) defaults to the user's Documents folder (XDG),
//           and the shell's working folder, which the programs it starts inherit, is the user's
//           home
//   failure printing to a file in a folder that does not exist: the shell says
//           over its window, in a modal message, that the page could not be
//           printed and why, and the message closes with Escape
#include "dialogs.hpp"
#include "support.hpp"

#include "shell/gtk/print.hpp"

#include <glib/gstdio.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace hosting;

namespace {

const char *const crm_page = "<!DOCTYPE html><title>CRM home</title><h1>CRM home</h1>";
const char *const file_printer = "Print to File";

GtkWindow *print_dialog() {
  GtkWindow *found = nullptr;
  GListModel *list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list) && !found; ++i) {
    auto *window = static_cast<GtkWindow *>(g_list_model_get_item(list, i));
    if (GTK_IS_PRINT_UNIX_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
      found = window;
    g_object_unref(window);
  }
  return found;
}

// Runs from inside the dialog's loop (it blocks whoever opened it): once the
// dialog is up, starts the hand-over; once the window shows the CRM's view,
// chooses the file printer and prints.
struct Steps {
  enum State { WaitDialog, WaitHandover, WaitPrinter, Printed } state = WaitDialog;
  e2e::Window *w = nullptr;
  WebKitWebView *first = nullptr; // compared, never used after the hand-over
  std::string crm_url, output_uri;
  GtkWindow *dialog = nullptr;
  bool handed_over_while_open = false;
};

gboolean step(gpointer data) {
  auto *s = static_cast<Steps *>(data);
  switch (s->state) {
  case Steps::WaitDialog:
    if ((s->dialog = print_dialog())) {
      const std::string script = "location.href = " + e2e::js_string(s->crm_url) + "; true";
      webkit_web_view_evaluate_javascript(s->first, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      s->state = Steps::WaitHandover;
    }
    break;
  case Steps::WaitHandover:
    if (s->w->view.get() != s->first) {
      s->handed_over_while_open = print_dialog() == s->dialog;
      GtkPrintSettings *settings = gtk_print_settings_new();
      gtk_print_settings_set_printer(settings, file_printer);
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, s->output_uri.c_str());
      gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(s->dialog), settings);
      g_object_unref(settings);
      s->state = Steps::WaitPrinter;
    }
    break;
  case Steps::WaitPrinter: {
    GtkPrinter *printer =
        gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(s->dialog));
    if (printer && g_strcmp0(gtk_printer_get_name(printer), file_printer) == 0) {
      e2e::answer_dialog(GTK_WIDGET(s->dialog), GTK_RESPONSE_OK);
      s->state = Steps::Printed;
      return G_SOURCE_REMOVE;
    }
    break;
  }
  case Steps::Printed:
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Waits for the shell's own page to have loaded whole; says so as a failed
// precondition when it does not.
bool app_page_loaded(e2e::Window &w) {
  if (e2e::wait_for_page(w.view, "morvane://localhost/", 30) &&
      e2e::wait_until([&] { return e2e::eval(w.view, "document.readyState") == "\"complete\""; },
                      15))
    return true;
  e2e::check(false, "precondition failed: the app-local page loads");
  return false;
}

// The shell's page loaded whole and the window active, as a print needs.
bool ready_to_print(e2e::Window &w) { return app_page_loaded(w) && activate(w.window, w.view); }

// Opens the print dialog from the main loop, as the shell's Print command
// does: the dialog runs a loop of its own, in which the test's steps run.
void print_from_main_loop(WebKitWebView *view) {
  g_idle_add_once(
      +[](gpointer v) { morvane::gtk::print_page(WEBKIT_WEB_VIEW(v)); }, view);
}

// The page's title, as the shell reads it for the file's name.
std::string unquote_title(e2e::Window &w) {
  const char *title = webkit_web_view_get_title(w.view);
  return title && *title ? title : "output";
}

// Started from a temporary folder, with a home whose Documents folder is set
// in the user's XDG folders file.
int folders() {
  TempProfile place;
  const std::string home = place.path() + "/home";
  const std::string started_in = place.path() + "/started-here";
  const std::string documents = home + "/Papers";
  // The harness gives the shell the profile's own XDG folders.
  const std::string profile = place.path() + "/profile";
  const std::string config = profile + "/XDG_CONFIG_HOME";
  for (const std::string &dir : {started_in, documents, config})
    g_mkdir_with_parents(dir.c_str(), 0700);
  g_file_set_contents((config + "/user-dirs.dirs").c_str(), "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
                      -1, nullptr);
  g_setenv("HOME", home.c_str(), TRUE);
  g_setenv("E2E_PROFILE_DIR", profile.c_str(), TRUE);
  if (g_chdir(started_in.c_str()) != 0) {
    std::printf("FAIL: precondition failed: the test starts in %s\n", started_in.c_str());
    return 1;
  }
  return e2e::run_scenario([&](e2e::Window &w) {
    g_autofree char *cwd = g_get_current_dir();
    e2e::check_eq(cwd, home,
                  "the shell works from the user's home, which the programs it starts "
                  "(a download opened, its folder shown) inherit");
    if (!app_page_loaded(w))
      return;
    const std::string title = unquote_title(w);
    g_autofree char *expected =
        g_filename_to_uri((documents + "/" + title + ".pdf").c_str(), nullptr, nullptr);
    const auto settings = morvane::gtk::default_print_settings(w.view);
    const char *uri = gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI);
    e2e::check_eq(uri ? uri : "(none)", expected,
                  "printing to a file defaults to the Documents folder, named after the page");
  });
}

// The labels of `widget` and its children, buttons' own left out.
void label_texts(GtkWidget *widget, std::vector<std::string> &out) {
  if (GTK_IS_BUTTON(widget))
    return;
  if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget))
    out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    label_texts(child, out);
}

// A window of the process over `parent` other than the print dialog, mapped.
GtkWindow *message_over(GtkWindow *parent) {
  GtkWindow *found = nullptr;
  GListModel *list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list) && !found; ++i) {
    auto *window = static_cast<GtkWindow *>(g_list_model_get_item(list, i));
    if (!GTK_IS_PRINT_UNIX_DIALOG(window) && gtk_window_get_transient_for(window) == parent &&
        gtk_widget_get_mapped(GTK_WIDGET(window)))
      found = window;
    g_object_unref(window);
  }
  return found;
}

// Runs from inside the print dialog's loop: sets the file printer and the
// output file, and prints once the dialog has the printer selected.
struct FailingPrint {
  enum State { WaitDialog, WaitPrinter, Printed } state = WaitDialog;
  std::string output_uri;
  GtkWindow *dialog = nullptr;
};

gboolean print_step(gpointer data) {
  auto *s = static_cast<FailingPrint *>(data);
  if (s->state == FailingPrint::WaitDialog && (s->dialog = print_dialog())) {
    GtkPrintSettings *settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, file_printer);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, s->output_uri.c_str());
    gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(s->dialog), settings);
    g_object_unref(settings);
    s->state = FailingPrint::WaitPrinter;
  } else if (s->state == FailingPrint::WaitPrinter) {
    GtkPrinter *printer =
        gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(s->dialog));
    if (printer && g_strcmp0(gtk_printer_get_name(printer), file_printer) == 0) {
      e2e::answer_dialog(GTK_WIDGET(s->dialog), GTK_RESPONSE_OK);
      s->state = FailingPrint::Printed;
      return G_SOURCE_REMOVE;
    }
  }
  return G_SOURCE_CONTINUE;
}

// Prints to a file in a folder that does not exist: the toolkit's file
// printer cannot write it, and the print job fails.
int failure() {
  TempProfile profile;
  const std::string pdf = profile.path() + "/no-such-folder/printed.pdf";
  return e2e::run_scenario([&](e2e::Window &w) {
    if (!ready_to_print(w))
      return;
    FailingPrint steps;
    g_autofree char *uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    steps.output_uri = uri;
    const guint source = g_timeout_add(50, print_step, &steps);
    print_from_main_loop(w.view.get());
    const bool printed = e2e::wait_until([&] { return steps.state == FailingPrint::Printed; }, 60);
    if (!printed) {
      g_source_remove(source);
      e2e::check(false, "precondition failed: the dialog opens and prints to the file printer");
      return;
    }

    GtkWindow *message = nullptr;
    e2e::check(e2e::wait_until([&] { return (message = message_over(w.window)) != nullptr; }, 30),
               "a message comes over the window");
    if (!message)
      return;
    e2e::check(gtk_window_get_modal(message), "the message is modal");
    std::vector<std::string> texts;
    label_texts(GTK_WIDGET(message), texts);
    std::string shown;
    for (const std::string &text : texts)
      shown += (shown.empty() ? "" : " | ") + text;
    const bool heading =
        std::find(texts.begin(), texts.end(), "The page could not be printed") != texts.end();
    e2e::check(heading, "the message says the page could not be printed: " + shown);
    const bool reason = std::any_of(texts.begin(), texts.end(), [](const std::string &text) {
      return !text.empty() && text != "The page could not be printed";
    });
    e2e::check(reason, "the message gives the printing system's reason: " + shown);

    // By keyboard alone: the window manager gives the new window the focus.
    if (!e2e::wait_until([&] { return gtk_window_is_active(message); }, 15)) {
      e2e::check(false, "precondition failed: the message has the keyboard focus");
      return;
    }
    e2e::check(press_keys("Escape"), "Escape pressed");
    e2e::check(e2e::wait_until([&] { return message_over(w.window) == nullptr; }, 15),
               "Escape closes the message");
    e2e::check(!g_file_test(pdf.c_str(), G_FILE_TEST_EXISTS), "nothing was printed");
  });
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "folders")
    return folders();
  if (mode == "failure")
    return failure();
  if (mode != "keys" && mode != "direct") {
    std::fprintf(stderr, "usage: keys_print_handover_test keys|direct|folders|failure\n");
    return 2;
  }
  const bool via_keys = mode == "keys";
  TempProfile profile;
  e2e::LoopbackServer server;
  server.route("/", {200, "text/html", crm_page, {}});
  const std::string pdf = profile.path() + "/printed.pdf";
  return e2e::run_scenario([&](e2e::Window &w) {
    if (!ready_to_print(w))
      return;
    Steps steps;
    steps.w = &w;
    steps.first = w.view.get();
    steps.crm_url = server.url("/");
    g_autofree char *uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    steps.output_uri = uri;
    const guint source = g_timeout_add(50, step, &steps);

    if (via_keys) {
      e2e::check(press_keys("ctrl+p"), "Ctrl+P pressed");
    } else {
      print_from_main_loop(steps.first);
    }
    e2e::check(e2e::wait_until([&] { return steps.state == Steps::Printed; }, 90),
               "the dialog opens, the hand-over happens while it is open, and Print is pressed");
    if (steps.state != Steps::Printed)
      g_source_remove(source);
    e2e::check(steps.handed_over_while_open, "the dialog was still open after the hand-over");
    e2e::check(e2e::wait_until([] { return print_dialog() == nullptr; }, 10),
               "the dialog is closed");

    // The page the dialog was opened for is printed.
    GStatBuf st;
    e2e::check(e2e::wait_until([&] { return g_stat(pdf.c_str(), &st) == 0 && st.st_size > 0; }, 30),
               "the app-local page is printed to " + pdf);
    // The window goes on with the CRM.
    e2e::check(
        e2e::wait_until([&] { return e2e::eval(w.view, "document.title") == "\"CRM home\""; }, 20),
        "the window shows the CRM");
    e2e::check(server.received("/"), "the CRM was requested");
  });
}
