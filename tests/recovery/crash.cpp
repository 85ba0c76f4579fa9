// The web process of the window's page ends, as the kernel's out-of-memory
// killer would end it (SIGKILL). Once: the shell loads the page again by
// itself. Twice within a minute: the notice in the splash page's style, and
// nothing more until the user presses Reload.
//
//   recovery_crash remote    a page of a loopback server; the notice stands
//                            for the page's own address
//   recovery_crash embedded  the app-local page; its notice is under
//                            about:blank, never under the app-local origin
//   recovery_crash every_start
//                            every new web process is ended as it appears,
//                            for 20 s (a sandbox or GL failure would do
//                            that): the shell stays up, starts no process
//                            after its notice, shows the notice with the
//                            reason, and its Reload brings the page back
//   recovery_crash held_focus
//                            the page ends three times, over a downloads
//                            panel: Tab, Shift+Tab, F6 and Shift+F6 from the
//                            shell's notice leave the keyboard on its Reload,
//                            never on the panel's buttons hidden under it
#include "recovery_support.hpp"

#include "support.hpp"

#include "../e2e/e2e_bridge_support.hpp"

#include <algorithm>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

namespace {

using namespace recovery_test;

constexpr const char *notice_status = "This page stopped unexpectedly.";
constexpr guint32 brand_blue = 0x0277b6;

// Every web view of the program, the one prepared for the hand-over
// included. WebKit ends the program when a web process dies while it is still
// being started, which no user sees happen to a page: before processes are
// ended, each view with a process answers a script, so each has it running.
class Views {
public:
  Views()
      : watched_([this](WebKitWebView *view) {
          g_weak_ref_init(&views_.emplace_back(), view);
          // A view whose process ended and that loads nothing since (the
          // hand-over's view before its turn) is left without one by the
          // shell; a script would start one.
          return std::vector<gulong>{
              g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView *v) {
                                 g_object_set_data(G_OBJECT(v), without_process, v);
                               }),
                               nullptr),
              g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView *v, WebKitLoadEvent event) {
                                 if (event == WEBKIT_LOAD_STARTED)
                                   g_object_set_data(G_OBJECT(v), without_process, nullptr);
                               }),
                               nullptr)};
        }) {}
  ~Views() {
    for (GWeakRef &ref : views_)
      g_weak_ref_clear(&ref);
  }
  std::size_t alive() {
    std::size_t n = 0;
    for (GWeakRef &ref : views_) {
      auto view = morvane::adopt(static_cast<WebKitWebView *>(g_weak_ref_get(&ref)));
      n += view != nullptr;
    }
    return n;
  }
  bool all_running() {
    for (GWeakRef &ref : views_) {
      auto view = morvane::adopt(static_cast<WebKitWebView *>(g_weak_ref_get(&ref)));
      if (!view || g_object_get_data(G_OBJECT(view.get()), without_process))
        continue;
      if (e2e::eval(view.get(), "true") != "true")
        return false;
    }
    return true;
  }

private:
  static constexpr const char *without_process = "crash-test-without-process";
  std::list<GWeakRef> views_; // declared first: the handler below fills it
  e2e::EveryView watched_;
};

Views *views = nullptr;

bool kill_page_process(const std::string &when) {
  if (views && !views->all_running()) {
    e2e::check(false, "precondition failed: " + when + ": every view's web process answers");
    return false;
  }
  const int killed = kill_web_processes();
  std::printf("%s: %d web process(es) ended\n", when.c_str(), killed);
  if (killed == 0)
    e2e::check(false, "precondition failed: " + when + ": a web process to end");
  return killed > 0;
}

// The bridge refuses a call from the page, which does not come from the
// app-local origin. Returns the origin the call carried.
std::string refused_call_origin(WebKitWebView *view, const std::string &what) {
  std::vector<morvane::bridge::CallRecord> calls;
  morvane::bridge::observe_calls(
      [&calls](const morvane::bridge::CallRecord &r) { calls.push_back(r); });
  e2e::check_eq(e2e::bridge::call(view, "plugin:window|title"),
                e2e::bridge::refused("plugin:window|title"), "the bridge refuses " + what);
  morvane::bridge::observe_calls(nullptr);
  e2e::check(calls.size() == 1, "the shell saw the one call from " + what);
  return calls.empty() ? "" : calls[0].origin;
}

void remote(e2e::Window &w, Server &server) {
  const std::string home = server.url("/");
  e2e::eval(w.view, "location.href = " + e2e::bridge::json::string(home) + "; true");
  if (!e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20)) {
    e2e::check(false, "precondition failed: the window shows the server's page");
    return;
  }

  // A mark that only this document carries: a document loaded again lacks it.
  e2e::eval(w.view, "window.mark = 1; true");

  // Once: the page is requested again by itself and shown.
  if (!kill_page_process("first end"))
    return;
  e2e::check(e2e::wait_until([&] { return server.count("/") == 2; }, 20),
             "the page is requested again by itself");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20),
             "and shown again");
  e2e::check_eq(shown(w.view).href, home, "at its own address");
  e2e::check_eq(e2e::eval(w.view, "window.mark"), "undefined", "as a new document");

  // Twice within a minute: the notice, and no further request.
  if (!kill_page_process("second end"))
    return;
  e2e::check(e2e::wait_until([&] { return shown(w.view).status == notice_status; }, 20),
             "the notice says the page stopped unexpectedly");
  const Shown notice = shown(w.view);
  e2e::check_eq(notice.button, "Reload", "it offers Reload");
  e2e::check_eq(notice.href, home, "it stands for the page's own address");
  e2e::check_eq(notice.title, "Morvane CRM", "its title is the product's");
  const Picture shot = picture(w.view, picture_path("crash-notice"));
  e2e::check(shot.count(brand_blue) > int(0.75 * 56 * 56),
             "the brand-blue tile is on screen (" + shot.saved_to + ")");
  e2e::check_eq(refused_call_origin(w.view, "the notice"), server.origin(),
                "the notice's calls carry the page's own origin");
  e2e::pump(5.0);
  e2e::check(server.count("/") == 2, "no third request while the notice is shown (" +
                                         std::to_string(server.count("/")) + " in all)");
  e2e::check_eq(shown(w.view).status, notice_status, "the notice stays");

  // Reload brings the page back.
  e2e::eval(w.view, "document.getElementById('retry').click(); true");
  e2e::check(e2e::wait_until([&] { return server.count("/") == 3; }, 20),
             "Reload requests the page");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20),
             "and the page is shown again");
  e2e::check_eq(shown(w.view).href, home, "at its own address");
}

void embedded(e2e::Window &w) {
  const std::string app = "morvane://localhost/";
  auto on_app_page = [&] {
    const Shown s = shown(w.view);
    return s.href == app && s.title == "Plain test page";
  };
  if (!e2e::wait_until(on_app_page, 20)) {
    e2e::check(false, "precondition failed: the app-local page loads");
    return;
  }
  // The view for the hand-over is made once the page has loaded.
  if (!e2e::wait_until([] { return views->alive() == 2; }, 20)) {
    e2e::check(false, "precondition failed: the window has its second view");
    return;
  }
  // A mark that only this document carries: a document loaded again lacks it.
  e2e::eval(w.view, "window.mark = 1; true");

  if (!kill_page_process("first end"))
    return;
  e2e::check(
      e2e::wait_until(
          [&] { return on_app_page() && e2e::eval(w.view, "window.mark") == "undefined"; }, 20),
      "the app-local page is loaded again by itself");

  if (!kill_page_process("second end"))
    return;
  e2e::check(e2e::wait_until([&] { return shown(w.view).status == notice_status; }, 20),
             "the notice says the page stopped unexpectedly");
  const Shown notice = shown(w.view);
  e2e::check_eq(notice.href, "about:blank", "the notice is under about:blank");
  e2e::check(e2e::eval(w.view, "window.origin") != "\"morvane://localhost\"",
             "the notice is not in the app-local origin");
  const std::string origin = refused_call_origin(w.view, "the notice");
  e2e::check(origin != "morvane://localhost",
             "its call does not come from the app-local origin (" + origin + ")");
  picture(w.view, picture_path("crash-notice-embedded"));

  e2e::eval(w.view, "document.getElementById('retry').click(); true");
  e2e::check(e2e::wait_until(on_app_page, 20), "Reload brings the app-local page back");
  e2e::check_eq(e2e::eval(w.view, "window.mark"), "undefined", "loaded afresh");
}

// The shell's own notice over the page, when it is on screen.
GtkWidget *native_notice(e2e::Window &w) {
  GtkWidget *notice = e2e::find_named(GTK_WIDGET(w.window), "morvane-crash-notice");
  return notice && gtk_widget_get_mapped(notice) ? notice : nullptr;
}

std::string label_text(e2e::Window &w, const char *name) {
  GtkWidget *label = e2e::find_named(GTK_WIDGET(w.window), name);
  return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

void every_start(e2e::Window &w, Server &server) {
  const std::string home = server.url("/");
  e2e::eval(w.view, "location.href = " + e2e::bridge::json::string(home) + "; true");
  if (!e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20)) {
    e2e::check(false, "precondition failed: the window shows the server's page");
    return;
  }

  // The web processes that run before the ends begin. WebKitGTK 2.54 starts
  // the process of the view that waits for a hand-over along with the view
  // (2.50 with its first load): it serves no page, so it may never count as
  // started below, is then not ended and may still run at the end. Only such
  // a process may: whatever runs later either started after the ends began
  // or has drawn a page. The view is made once the first page has loaded, and
  // a script in every view waits until each process it has is up.
  if (!e2e::wait_until([] { return views->alive() == 2; }, 20) || !views->all_running()) {
    e2e::check(false, "precondition failed: both views of the window, with their processes");
    return;
  }
  const std::vector<int> before = web_processes();
  const auto none_since = [&] {
    for (const int pid : web_processes()) {
      if (std::find(before.begin(), before.end(), pid) == before.end())
        return false;
    }
    return web_processes(true).empty();
  };

  // Every web process of the program is ended as soon as it has started, for
  // 20 s.
  const double start = now_seconds();
  double last_end = 0, last_scan = 0;
  int ended = 0;
  e2e::wait_until(
      [&] {
        const double now = now_seconds();
        if (now - last_scan >= 0.01) {
          last_scan = now;
          if (const int n = kill_web_processes(SIGKILL, true); n > 0) {
            ended += n;
            last_end = now;
          }
        }
        return now - start >= 20;
      },
      30);
  std::printf("ends sent to web processes: %d (one is sent again until the process is gone), "
              "the last %.1f s after the first\n",
              ended, last_end - start);
  e2e::check(ended > 0, "precondition failed: web processes were ended");

  // The shell is still there, with its window, and has started nothing for
  // the last half of the time: after its notice, no process starts by itself.
  const auto window = e2e::find_window("main");
  e2e::check(window.has_value(), "the shell is still running, with its window");
  if (!window)
    return;
  e2e::check(last_end - start < 10, "no web process started in the last 10 s of the 20 s");
  e2e::check(none_since(), "no web process runs while the notice is shown, but one that runs "
                           "from before the ends and has served no page");
  const int requests = server.count("/");
  e2e::check(requests <= 3,
             "the page was requested " + std::to_string(requests) + " times in all, not in a loop");

  // The notice, with the reason, drawn by the shell: no page could be kept
  // running to show it.
  e2e::check(e2e::wait_until([&] { return native_notice(w) != nullptr; }, 10),
             "the shell shows its notice over the page");
  e2e::check_eq(label_text(w, "morvane-crash-notice-status"),
                "This page stopped unexpectedly: its web process ended unexpectedly.",
                "the notice says what happened");
  e2e::check_eq(label_text(w, "morvane-crash-notice-detail"),
                "It stopped three times within a minute, so Morvane CRM does not start it "
                "again by itself.",
                "and why nothing starts by itself");
  GtkWidget *reload = e2e::find_named(GTK_WIDGET(w.window), "morvane-crash-notice-reload");
  e2e::check(reload && GTK_IS_BUTTON(reload), "it has a Reload button");
  if (!reload)
    return;
  e2e::check_eq(gtk_button_get_label(GTK_BUTTON(reload)), "Reload", "labelled Reload");
  e2e::check(gtk_window_get_focus(w.window) == reload,
             "the button has the keyboard focus, for Enter or Space");

  // The notice stays: nothing is requested or started while it is shown.
  e2e::pump(3.0);
  e2e::check(native_notice(w) != nullptr, "the notice stays");
  e2e::check(server.count("/") == requests && none_since(),
             "nothing is loaded or started while it is shown");

  // Reload, once the processes last again, brings the page back.
  gtk_widget_activate(reload);
  e2e::check(e2e::wait_until([&] { return server.count("/") == requests + 1; }, 20),
             "Reload requests the page");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20),
             "and the page is shown again");
  e2e::check_eq(shown(w.view).href, home, "at its own address");
  e2e::check(e2e::wait_until([&] { return native_notice(w) == nullptr; }, 10),
             "the notice is gone");
}

// The shell's notice covers the page and the downloads panel: the keyboard
// moves only among what the user can see, its Reload button.
void held_focus(e2e::Window &w, Server &server) {
  const std::string home = server.url("/");
  e2e::eval(w.view, "location.href = " + e2e::bridge::json::string(home) + "; true");
  if (!e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20)) {
    e2e::check(false, "precondition failed: the window shows the server's page");
    return;
  }
  // A saved download: its panel, with buttons, lies under what comes next.
  e2e::click_link(w.view, "/notes.txt");
  GtkWidget *panel = nullptr;
  if (!e2e::wait_until(
          [&] {
            panel = e2e::find_named(GTK_WIDGET(w.window), "morvane-downloads");
            GtkWidget *open = panel ? e2e::find_named(panel, "open") : nullptr;
            return open && gtk_widget_get_mapped(open);
          },
          30)) {
    e2e::check(false, "precondition failed: the downloads panel shows a saved download");
    return;
  }
  if (!hosting::activate(w.window, w.view))
    return;

  // Three ends within a minute: loaded again, the page's own notice, then
  // the shell's.
  if (!kill_page_process("first end"))
    return;
  e2e::check(e2e::wait_until([&] { return server.count("/") == 2; }, 20) &&
                 e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20),
             "precondition: the page is loaded again");
  if (!kill_page_process("second end"))
    return;
  e2e::check(e2e::wait_until([&] { return shown(w.view).status == notice_status; }, 20),
             "precondition: the page's notice shows");
  if (!kill_page_process("third end"))
    return;
  e2e::check(e2e::wait_until([&] { return native_notice(w) != nullptr; }, 20),
             "precondition: the shell's notice covers the page and the panel");
  GtkWidget *reload = e2e::find_named(GTK_WIDGET(w.window), "morvane-crash-notice-reload");
  e2e::check(
      e2e::wait_until([&] { return reload && gtk_window_get_focus(w.window) == reload; }, 10),
      "Reload has the keyboard");
  // Left alone, the panel may have folded to its button meanwhile: either is
  // the downloads pane under the notice.
  GtkWidget *fold_button = e2e::find_named(GTK_WIDGET(w.window), "morvane-downloads-button");
  e2e::check(gtk_widget_get_mapped(panel) || (fold_button && gtk_widget_get_mapped(fold_button)),
             "precondition: the panel is still there, under it");

  // Heard on the window before anything handles it: once counted, handled.
  int presses = 0;
  GtkEventController *keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey *, guint keyval, guint, GdkModifierType,
                                  gpointer count) -> gboolean {
                     if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab ||
                         keyval == GDK_KEY_F6)
                       ++*static_cast<int *>(count);
                     return FALSE;
                   }),
                   &presses);
  gtk_widget_add_controller(GTK_WIDGET(w.window), keys);
  for (const char *key : {"Tab", "Tab", "shift+Tab", "F6", "F6", "shift+F6"}) {
    const int before = presses;
    e2e::check(hosting::press_keys(key) && e2e::wait_until([&] { return presses > before; }, 10),
               std::string("precondition: ") + key + " is handled");
    GtkWidget *focus = gtk_window_get_focus(w.window);
    e2e::check(focus == reload,
               std::string(key) + " from the notice leaves the keyboard on Reload" +
                   (focus ? std::string(" (it went to ") + G_OBJECT_TYPE_NAME(focus) + " \"" +
                                gtk_widget_get_name(focus) + "\")"
                          : " (it went nowhere)"));
  }
  gtk_widget_remove_controller(GTK_WIDGET(w.window), keys);

  // Reload still brings the page back, and the panel takes the keyboard
  // again once the notice has gone.
  gtk_widget_activate(reload);
  e2e::check(e2e::wait_until([&] { return native_notice(w) == nullptr; }, 20),
             "Reload takes the notice away");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20),
             "and the page is shown again");
  GtkWidget *open = gtk_widget_get_visible(panel) ? e2e::find_named(panel, "open") : fold_button;
  e2e::check(open && gtk_widget_grab_focus(open), "the panel's buttons take the keyboard again");
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "remote" && mode != "embedded" && mode != "every_start" && mode != "held_focus") {
    std::fprintf(stderr, "usage: recovery_crash remote|embedded|every_start|held_focus\n");
    return 2;
  }
  // Downloads go to a folder of the test's own profile, set before the shell
  // reads where they go.
  hosting::TempProfile profile;
  const std::string config = profile.path() + "/XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  g_file_set_contents((config + "/user-dirs.dirs").c_str(),
                      ("XDG_DOWNLOAD_DIR=\"" + profile.path() + "/Downloads\"\n").c_str(), -1,
                      nullptr);
  Server server;
  // Never kept by the engine's cache, so a reload is a request the server sees.
  server.route("/", 200, "<!DOCTYPE html><title>CRM home</title><h1>CRM home</h1>",
               {{"Cache-Control", "no-store"}});
  server.route("/notes.txt", 200, "meeting notes\n",
               {{"Content-Disposition", "attachment; filename=\"notes.txt\""}});
  return e2e::run_scenario([&](e2e::Window &w) {
    Views all;
    views = &all;
    if (mode == "remote")
      remote(w, server);
    else if (mode == "every_start")
      every_start(w, server);
    else if (mode == "held_focus")
      held_focus(w, server);
    else
      embedded(w);
    views = nullptr;
  });
}
