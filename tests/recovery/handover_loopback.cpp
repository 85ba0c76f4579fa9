// The hand-over from the app-local page to a CRM server on this machine, in a
// real window: what the window shows when the CRM's first answer is no page,
// the size the CRM's page is laid out at, and a CRM that asks for a name and
// password before its first page. One case a run:
//
// no_content   the CRM answers 204: the shell's page at once, with the reason
//              and Retry, and Retry brings the CRM once it answers with a page
// elsewhere    the CRM redirects to a host the window does not go to (a single
//              sign-on host, say): the same, with its own reason
// download     the CRM answers with a file: the same, with its own reason
// size         the CRM's page measures the window in its first script and at
//              load: it sees the size and scale it is shown at
// login        the CRM asks for HTTP authentication: the engine's log-in
//              dialog comes at once, stays past the load's time limit, and the
//              name and password entered load the page
// login_cancel the same, and Cancel shows the server's own 401 page
#include "recovery_support.hpp"

#include "../e2e/e2e_bridge_support.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/handover.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace recovery_test;

std::string page(const std::string &title, const std::string &head = "") {
  return "<!DOCTYPE html><html><head><title>" + title + "</title>" + head + "</head><body><h1>" +
         title + "</h1></body></html>";
}

e2e::LoopbackServer::Reply html(int status, const std::string &body,
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {status, "text/html", body, std::move(headers)};
}

void go(WebKitWebView *view, const std::string &url) {
  e2e::eval(view, "location.href = " + e2e::bridge::json::string(url) + "; true");
}

// The window shows the app-local page and then navigates to the CRM: the
// hand-over. Returns the time it was told to go, or 0 when the page did not load.
double hand_over(e2e::Window &w, const e2e::LoopbackServer &server) {
  if (!e2e::wait_for_page(w.view, "morvane://localhost/", 20)) {
    e2e::check(false, "precondition failed: the app-local page loads");
    return 0;
  }
  const double at = now_seconds();
  go(w.view, server.url("/"));
  return at;
}

// The shell's page for a first answer that is no page: the reason, Retry, and
// Retry loads the CRM's address again.
void not_opened(e2e::Window &w, e2e::LoopbackServer &server, const std::string &status) {
  const double asked = hand_over(w, server);
  if (asked == 0)
    return;
  const bool came = e2e::wait_until([&] { return shown(w.view).status == status; }, 15);
  e2e::check(came, "the shell's page says why the CRM was not opened (shown: " +
                       shown(w.view).status + ")");
  if (!came)
    return;
  const double shown_at = now_seconds();
  std::printf("the shell's page came %.1f s after the hand-over began\n", shown_at - asked);
  e2e::check(shown_at - asked < 15.0, "at once, not after the load's thirty seconds");
  const Shown s = shown(w.view);
  e2e::check_eq(s.href, server.url("/"), "it stands for the CRM's address");
  e2e::check_eq(s.button, "Retry", "it offers Retry");
  e2e::check(server.received("/"), "the CRM was asked for its page");

  // Nothing by itself: the same answer would come again.
  const std::size_t asked_before = server.requests().size();
  e2e::pump(4.0);
  e2e::check(server.requests().size() == asked_before, "no retry by itself");
  e2e::check(shown(w.view).status == status, "the page stays");

  // The CRM answers with its page now; Retry brings it.
  server.route("/", html(200, page("CRM home")));
  e2e::eval(w.view, "document.getElementById('retry').click(); true");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 15),
             "Retry brings the CRM's page");
  e2e::check_eq(shown(w.view).href, server.url("/"), "at the CRM's address");
}

// The page's size in its first script and at load, against the window's.
void size(e2e::Window &w, e2e::LoopbackServer &server) {
  const std::string measure = "[innerWidth, innerHeight, devicePixelRatio].join('x')";
  server.route("/",
               html(200, page("CRM home", "<script>window.__first = " + measure +
                                              ";addEventListener('load', () => { window.__load = " +
                                              measure + "; });</script>")));
  if (!e2e::wait_for_page(w.view, "morvane://localhost/", 20)) {
    e2e::check(false, "precondition failed: the app-local page loads");
    return;
  }
  // Before the hand-over the CRM's view has the window's size already, and
  // takes nothing from the page shown: not the keyboard, not the pointer.
  WebKitWebView *first = w.view;
  auto *prepared = GTK_WIDGET(morvane::gtk::prepared_view(first));
  e2e::check(prepared &&
                 gtk_widget_get_width(prepared) == gtk_widget_get_width(GTK_WIDGET(first)) &&
                 gtk_widget_get_height(prepared) == gtk_widget_get_height(GTK_WIDGET(first)),
             "the view made for the hand-over is laid out at the window's size");
  e2e::check(prepared && !gtk_widget_get_can_focus(prepared) &&
                 !gtk_widget_get_can_target(prepared),
             "it takes neither the keyboard nor the pointer");
  e2e::check(gtk_window_get_focus(w.window) == GTK_WIDGET(first),
             "the keyboard is in the page shown");
  if (hand_over(w, server) == 0)
    return;
  if (!e2e::wait_until(
          [&] {
            return shown(w.view).title == "CRM home" &&
                   e2e::eval(w.view, "typeof window.__load") == "\"string\"";
          },
          20)) {
    e2e::check(false, "precondition failed: the window shows the CRM's page, loaded");
    return;
  }
  WebKitWebView *view = w.view;
  const std::string window_size = std::to_string(gtk_widget_get_width(GTK_WIDGET(view))) + "x" +
                                  std::to_string(gtk_widget_get_height(GTK_WIDGET(view))) + "x" +
                                  std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(view)));
  const auto *record = morvane::gtk::GtkApp::current()->find_window("main");
  if (!record ||
      gtk_widget_get_width(GTK_WIDGET(record->overlay)) != gtk_widget_get_width(GTK_WIDGET(view)) ||
      gtk_widget_get_height(GTK_WIDGET(record->overlay)) !=
          gtk_widget_get_height(GTK_WIDGET(view))) {
    e2e::check(false, "precondition failed: the view fills the window's client area");
    return;
  }
  e2e::check_eq(unquote(e2e::eval(w.view, "window.__first")), window_size,
                "the page's first script sees the window's client size and scale");
  e2e::check_eq(unquote(e2e::eval(w.view, "window.__load")), window_size, "so does its load event");
  e2e::check_eq(unquote(e2e::eval(w.view, measure)), window_size, "and the page now");
  e2e::check(gtk_window_get_focus(w.window) == GTK_WIDGET(view) &&
                 gtk_widget_get_can_target(GTK_WIDGET(view)),
             "after the hand-over the keyboard and the pointer go to the CRM's page");
}

// A CRM that asks for a name and password at its root.
void login(e2e::Window &w, e2e::LoopbackServer &server, bool cancel) {
  server.route("/", html(401, page("CRM says: please log in"),
                         {{"WWW-Authenticate", "Basic realm=\"Morvane CRM\""}}));
  const double asked = hand_over(w, server);
  if (asked == 0)
    return;
  e2e::check(e2e::wait_until([&] { return login_dialog(w) != nullptr; }, 10),
             "the log-in dialog is shown within seconds of the hand-over");
  std::printf("the log-in dialog came %.1f s after the hand-over began\n", now_seconds() - asked);
  GtkWidget *dialog = login_dialog(w);
  if (!dialog)
    return;
  e2e::check(gtk_widget_is_ancestor(dialog, GTK_WIDGET(w.view.get())),
             "in the view the window shows");
  const std::vector<GtkWidget *> entries = all_of(dialog, GTK_TYPE_ENTRY);
  GtkWidget *focus = gtk_window_get_focus(w.window);
  e2e::check(entries.size() == 2 && focus && gtk_widget_is_ancestor(focus, entries[0]),
             "the keyboard is in its name field");

  if (cancel) {
    GtkWidget *button = dialog_button(dialog, "_Cancel");
    if (!button) {
      e2e::check(false, "precondition failed: the dialog has a Cancel button");
      return;
    }
    g_signal_emit_by_name(button, "clicked");
    e2e::check(
        e2e::wait_until([&] { return shown(w.view).title == "CRM says: please log in"; }, 15),
        "Cancel shows the server's own 401 page");
    e2e::check(login_dialog(w) == nullptr, "the dialog is gone");
    return;
  }

  // The dialog waits for the user past the load's thirty seconds.
  e2e::wait_until([&] { return now_seconds() - asked > 33 || !login_dialog(w); }, 40);
  const bool waits = login_dialog(w) == dialog;
  e2e::check(waits, "after 33 s the dialog still waits for the user");
  e2e::check(shown(w.view).status.empty(), "and no page of the shell's took its place");
  if (!waits)
    return;

  GtkWidget *button = fill_login(dialog, "user", "secret");
  if (!button)
    return;
  server.route("/", html(200, page("CRM home")));
  g_signal_emit_by_name(button, "clicked");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 15),
             "the name and password load the CRM's page");
  std::string authorization;
  for (const auto &r : server.requests()) {
    const auto it = r.headers.find("Authorization");
    if (r.path == "/" && it != r.headers.end())
      authorization = it->second;
  }
  e2e::check_eq(authorization, "Basic dXNlcjpzZWNyZXQ=", "the server got them");
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::vector<std::string> modes = {"no_content", "elsewhere", "download",
                                          "size",       "login",     "login_cancel"};
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
    std::fprintf(stderr, "usage: recovery_handover_loopback no_content|elsewhere|download|size|"
                         "login|login_cancel\n");
    return 2;
  }
  // A download goes to the Downloads folder of a home of the test's own.
  char *home = g_dir_make_tmp("morvane-handover-home-XXXXXX", nullptr);
  g_setenv("HOME", home, TRUE);

  e2e::LoopbackServer server;
  const int status = e2e::run_scenario([&](e2e::Window &w) {
    if (mode == "no_content") {
      server.route("/", html(204, ""));
      not_opened(w, server, "Could not open Morvane CRM: the server's answer has no page to show.");
    } else if (mode == "elsewhere") {
      server.route("/", html(302, "", {{"Location", "http://sso.example.invalid/login"}}));
      not_opened(w, server,
                 "Could not open Morvane CRM: the server sent the window to a site it does not "
                 "open.");
    } else if (mode == "download") {
      server.route("/", {200,
                         "text/csv",
                         "a,b\n1,2\n",
                         {{"Content-Disposition", "attachment; filename=\"report.csv\""}}});
      not_opened(w, server,
                 "Could not open Morvane CRM: the server sent a file instead of a page.");
    } else if (mode == "size") {
      size(w, server);
    } else {
      login(w, server, mode == "login_cancel");
    }
  });
  e2e::remove_tree(home);
  g_free(home);
  return status;
}
