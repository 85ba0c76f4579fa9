// Permission requests end to end, in a real window against a loopback server
// (the CRM page: an admitted plain-http origin on 127.0.0.1).
//
//   permissions_e2e restart       asks for notifications (Allow) and the
//                                 location (Deny) in a first run, closes a
//                                 third prompt and leaves a fourth behind,
//                                 then runs the shell again on the same
//                                 profile: the two answers hold without a
//                                 prompt, the others were not kept
//   permissions_e2e refused       the embedded page and a frame of another
//                                 origin are denied without a prompt
//   permissions_e2e pending       a request made while the window loads a
//                                 page of another origin is the running
//                                 page's, not given the other's answer
//   permissions_e2e notification  allowed notifications reach the desktop's
//                                 notification service (a slow stand-in on
//                                 the test's private session bus) as plain
//                                 text, no more than a burst at once, and only
//                                 the service's own signals are heard
//   permissions_e2e notification_markup
//                                 a service that reads markup in the body is
//                                 given the body escaped, the summary as it is
//   permissions_e2e view_gone     a view that leaves the window with its
//                                 prompt open takes the prompt with it
//   permissions_e2e explore       prints which requests reach the view (a
//                                 look at the engine, not a test)
//
// The phases `first`, `second` and the stand-in `service` are run by the
// modes above as processes of their own.
#include "../e2e/harness.hpp"
#include "../hosting/support.hpp"
#include "../recovery/recovery_support.hpp"
#include "shell/gtk/permissions.hpp"

#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using recovery_test::open_page;
using recovery_test::Server;
using recovery_test::settled;
using recovery_test::unquote;

// ---------------------------------------------------------------------------
// The window's prompts, as the user sees them.

void collect(GtkWidget *widget, const char *name, std::vector<GtkWidget *> &out) {
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (g_strcmp0(gtk_widget_get_name(child), name) == 0 && gtk_widget_get_mapped(child))
      out.push_back(child);
    collect(child, name, out);
  }
}

std::vector<GtkWidget *> find_named(GtkWidget *root, const char *name) {
  std::vector<GtkWidget *> out;
  collect(root, name, out);
  return out;
}

std::vector<GtkWidget *> prompts(e2e::Window &w) {
  return find_named(GTK_WIDGET(w.window), "morvane-permission-prompt");
}

std::string prompt_text(GtkWidget *prompt) {
  auto labels = find_named(prompt, "morvane-permission-text");
  return labels.empty() ? "" : gtk_label_get_text(GTK_LABEL(labels[0]));
}

// Waits for the one prompt a request brings up and checks its sentence.
GtkWidget *expect_prompt(e2e::Window &w, const std::string &text) {
  if (!e2e::wait_until([&] { return !prompts(w).empty(); }, 20)) {
    e2e::check(false, "a prompt appears: " + text);
    return nullptr;
  }
  const auto shown = prompts(w);
  e2e::check(shown.size() == 1, "one prompt is shown");
  e2e::check_eq(prompt_text(shown[0]), text, "the prompt names the site and what it asks");
  return shown[0];
}

void press(GtkWidget *prompt, const char *button) {
  auto found = find_named(prompt, button);
  if (found.empty()) {
    e2e::check(false, std::string("the prompt has ") + button);
    return;
  }
  gtk_widget_activate(found[0]);
}

// Clicks the prompt's `button` for real, as the user would: the pointer is
// moved over it through the X server and button 1 pressed. The page keeps the
// keyboard focus, which the test checks.
void click(e2e::Window &w, GtkWidget *prompt, const char *button) {
  auto found = find_named(prompt, button);
  if (found.empty()) {
    e2e::check(false, std::string("the prompt has ") + button);
    return;
  }
  GtkWidget *target = found[0];
  // Laid out and keeping its place.
  graphene_point_t at{}, last{-1, -1};
  const bool settled_place = e2e::wait_until(
      [&] {
        const graphene_point_t middle{float(gtk_widget_get_width(target)) / 2,
                                      float(gtk_widget_get_height(target)) / 2};
        if (middle.x <= 0 ||
            !gtk_widget_compute_point(target, GTK_WIDGET(w.view.get()), &middle, &at))
          return false;
        const bool same = at.x == last.x && at.y == last.y;
        last = at;
        e2e::pump(0.05);
        return same;
      },
      10);
  if (!settled_place) {
    e2e::check(false, std::string("precondition failed: ") + button + " is laid out");
    return;
  }
  const hosting::Pixel p = hosting::window_pixel(w.window, w.view, at.x, at.y);
  if (!hosting::move_pointer(w.window, p))
    return;
  if (hosting::run_tool({"xdotool", "click", "1"}).status != 0)
    e2e::check(false, "precondition failed: xdotool clicks");
}

// A picture of the window with the prompt, for people to look at, in
// $PERMISSIONS_PICTURES (the build tree) when set.
void save_picture(e2e::Window &w, GtkWidget *prompt) {
  const char *dir = g_getenv("PERMISSIONS_PICTURES");
  if (!dir)
    return;
  g_mkdir_with_parents(dir, 0755);
  e2e::wait_until([&] { return gtk_widget_get_width(prompt) > 0; }, 5);
  e2e::pump(0.3); // drawn
  const std::string path = std::string(dir) + "/prompt.png";
  const auto shot =
      hosting::run_tool({"import", "-window", std::to_string(hosting::x11_window(w.window)), path});
  std::printf("picture of the prompt: %s\n", shot.status == 0 ? path.c_str() : "(none)");
}

// Every permission request the engine gives the view, by type, whoever
// answers it.
std::vector<std::string> &requests_seen() {
  static std::vector<std::string> seen;
  return seen;
}

void watch_requests() {
  static bool hooked = false;
  if (hooked)
    return;
  hooked = true;
  g_signal_add_emission_hook(
      g_signal_lookup("permission-request", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint *, guint, const GValue *values, gpointer) -> gboolean {
        auto *request = G_OBJECT(g_value_get_object(&values[1]));
        requests_seen().emplace_back(G_OBJECT_TYPE_NAME(request));
        std::printf("request: %s\n", G_OBJECT_TYPE_NAME(request));
        return TRUE;
      },
      nullptr, nullptr);
}

// The scripts the tests run in the page. Each stores its outcome in a
// property of `window` for the test to poll.
const char *ask_notifications =
    "Notification.requestPermission().then(r => window.notifications = r); true";
const char *ask_location =
    "navigator.geolocation.getCurrentPosition(() => window.location_answer = 'position',"
    " e => window.location_answer = e.code); true";
constexpr const char *location_denied = "1"; // GeolocationPositionError.PERMISSION_DENIED

const char *crm_page = "<!DOCTYPE html><title>CRM</title><p>CRM page</p>";

std::string profile_file() {
  return std::string(g_get_user_data_dir()) + "/com.morvane.crm/permissions.ini";
}

std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------
// Remembered across a restart

void first_run(e2e::Window &w, Server &server) {
  const std::string site = "127.0.0.1:" + std::to_string(server.port());
  if (!open_page(w, server.url("/")))
    return;
  e2e::check_eq(e2e::eval(w.view, "Notification.permission"), "\"default\"",
                "nothing is known of notifications yet");
  if (!hosting::activate(w.window, w.view))
    return;

  e2e::eval(w.view, ask_notifications);
  if (GtkWidget *prompt = expect_prompt(w, site + " wants to show notifications")) {
    e2e::check(gtk_widget_has_focus(GTK_WIDGET(w.view.get())),
               "the page keeps the focus when it shows");
    e2e::check_eq(e2e::eval(w.view, "window.notifications"), "undefined",
                  "the page waits for the answer");
    save_picture(w, prompt);
    click(w, prompt, "morvane-permission-allow");
  }
  e2e::check_eq(settled(w, "window.notifications"), "\"granted\"", "Allow grants it");
  e2e::check(prompts(w).empty(), "the prompt is gone");
  e2e::check_eq(e2e::eval(w.view, "Notification.permission"), "\"granted\"",
                "Notification.permission says so");

  e2e::eval(w.view, ask_location);
  if (GtkWidget *prompt = expect_prompt(w, site + " wants to know your location"))
    click(w, prompt, "morvane-permission-deny");
  e2e::check_eq(settled(w, "window.location_answer"), location_denied, "Deny denies it");
  e2e::check(prompts(w).empty(), "the prompt is gone");
  e2e::check(gtk_widget_has_focus(GTK_WIDGET(w.view.get())),
             "the page still has the keyboard focus after two answers");

  // Closing a prompt denies this time only. (Pointer lock: camera and
  // microphone requests never reach the view on a machine without them.)
  e2e::eval(w.view, "document.addEventListener('pointerlockerror', () => window.lock = 'error');"
                    " document.addEventListener('pointerlockchange', () => window.lock = 'locked');"
                    " document.body.requestPointerLock(); true");
  if (GtkWidget *prompt = expect_prompt(w, site + " wants to lock and hide your mouse pointer"))
    click(w, prompt, "morvane-permission-close");
  e2e::check_eq(settled(w, "window.lock"), "\"error\"", "closing the prompt denies it");

  // A prompt still open when its page goes away is withdrawn, keeping nothing.
  e2e::eval(w.view, "window.lock = undefined; document.body.requestPointerLock(); true");
  expect_prompt(w, site + " wants to lock and hide your mouse pointer");
  e2e::eval(w.view, "location.reload(); true");
  e2e::check(e2e::wait_until([&] { return prompts(w).empty(); }, 20),
             "a prompt whose page went away is withdrawn");

  const std::string stored = read_text(profile_file());
  std::printf("%s:\n%s", profile_file().c_str(), stored.c_str());
  e2e::check(stored.find("[http://" + site + "]") != std::string::npos &&
                 stored.find("notifications=allow") != std::string::npos &&
                 stored.find("geolocation=deny") != std::string::npos,
             "the answers are kept in the profile's permissions.ini");
  e2e::check(stored.find("pointer-lock") == std::string::npos, "a closed prompt keeps nothing");
}

void second_run(e2e::Window &w, Server &server) {
  watch_requests();
  if (!open_page(w, server.url("/")))
    return;
  e2e::check_eq(e2e::eval(w.view, "Notification.permission"), "\"granted\"",
                "after the restart, Notification.permission is granted from the start");

  e2e::eval(w.view, ask_notifications);
  e2e::check_eq(settled(w, "window.notifications"), "\"granted\"",
                "a new request is granted without a prompt");
  e2e::eval(w.view, ask_location);
  e2e::check_eq(settled(w, "window.location_answer"), location_denied,
                "the location stays denied without a prompt");
  e2e::check(prompts(w).empty(), "no prompt was shown");

  const char *query = "return (await navigator.permissions.query({name: n})).state;";
  for (const auto &[name, state] :
       {std::pair{"notifications", "granted"}, std::pair{"geolocation", "denied"},
        std::pair{"camera", "prompt"}}) {
    const std::string got =
        e2e::eval(w.view, std::string("const n = '") + name + "'; " + query, true);
    e2e::check_eq(got, std::string("\"") + state + "\"",
                  std::string("navigator.permissions.query says ") + name + " is " + state);
  }
}

// Runs this program again with `mode`, on the profile folder `profile` and
// with the server's port, and returns its status.
int run_phase(const char *self, const char *mode, const std::string &profile, int port) {
  const std::string port_text = std::to_string(port);
  gchar **env = g_get_environ();
  env = g_environ_setenv(env, "E2E_PROFILE_DIR", profile.c_str(), TRUE);
  env = g_environ_setenv(env, "PERMISSIONS_PORT", port_text.c_str(), TRUE);
  const char *argv[] = {self, mode, nullptr};
  gint status = -1;
  GError *error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char **>(argv), env, G_SPAWN_CHILD_INHERITS_STDIN, nullptr,
                    nullptr, nullptr, nullptr, &status, &error)) {
    std::printf("%s %s: %s\n", self, mode, error->message);
    g_error_free(error);
    g_strfreev(env);
    return 1;
  }
  g_strfreev(env);
  return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

int restart(const char *self) {
  char *dir = g_dir_make_tmp("morvane-permissions-XXXXXX", nullptr);
  const std::string profile = dir;
  g_free(dir);
  // The same origin in both runs: one port, chosen by a first listen.
  int port = 0;
  {
    Server probe;
    port = probe.port();
  }
  std::printf("== first run\n");
  std::fflush(stdout);
  const int first = run_phase(self, "first", profile, port);
  std::printf("== second run on the same profile\n");
  std::fflush(stdout);
  const int second = run_phase(self, "second", profile, port);
  const std::string command = "rm -rf '" + profile + "'";
  if (std::system(command.c_str()) != 0)
    std::printf("could not remove %s\n", profile.c_str());
  std::printf("first run: %s, second run: %s\n", first ? "failed" : "passed",
              second ? "failed" : "passed");
  return first || second ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Never asked

// A page with two frames of the same document: one of the page's own origin
// and one of another admitted origin (localhost in place of 127.0.0.1). Each
// asks for the location as it loads and for notifications when clicked (the
// engine asks for notifications only on a user's action), and reports the
// outcomes to the page.
std::string framed_page(int port) {
  return "<!DOCTYPE html><title>Frames</title><style>iframe { width: 400px; height: 200px; "
         "border: 0; display: block; margin: 10px; }</style><script>"
         "window.answers = {};"
         "addEventListener('message', e => { answers[e.data.from + ' ' + e.data.what] = "
         "e.data.value; });"
         "</script>"
         "<iframe id=other src='http://localhost:" +
         std::to_string(port) +
         "/frame'></iframe>"
         "<iframe id=own src='/frame'></iframe>";
}

const char *frame_page =
    "<!DOCTYPE html><title>Frame</title><style>html, body { height: 100%; margin: 0; }</style>"
    "<body>Frame<script>"
    "const tell = (what, value) => parent.postMessage({from: location.host, what, value}, '*');"
    "navigator.geolocation.getCurrentPosition(() => tell('location', 'position'),"
    "  e => tell('location', e.code));"
    "document.addEventListener('click', () =>"
    "  Notification.requestPermission().then(r => tell('notifications', r)));"
    "</script>";

void refused(e2e::Window &w, Server &server) {
  watch_requests();
  // The embedded page (the window's first page, under the app-local origin).
  if (!e2e::wait_for_page(w.view, "morvane://localhost/")) {
    e2e::check(false, "precondition failed: the embedded page loads");
    return;
  }
  e2e::eval(w.view, ask_notifications);
  e2e::eval(w.view, ask_location);
  e2e::check_eq(settled(w, "window.notifications"), "\"denied\"",
                "the embedded page's notification request is denied");
  e2e::check_eq(settled(w, "window.location_answer"), location_denied,
                "the embedded page's location request is denied");
  e2e::check(prompts(w).empty(), "without a prompt");
  e2e::check(requests_seen().size() == 2,
             "the shell denied them: both requests reached the view (" +
                 std::to_string(requests_seen().size()) + ")");
  requests_seen().clear();

  // The frames. The other origin's is denied without a prompt; the page's own
  // frame, running the same document, shows that its requests do reach the
  // prompt, so the other's denial is not for want of something else.
  const std::string own = "127.0.0.1:" + std::to_string(server.port());
  const std::string other = "localhost:" + std::to_string(server.port());
  server.route("/framed", 200, framed_page(server.port()));
  server.route("/frame", 200, frame_page);
  if (!open_page(w, server.url("/framed")))
    return;
  auto answer = [&](const std::string &from, const char *what) {
    return settled(w, "window.answers['" + from + " " + what + "']");
  };
  e2e::check_eq(answer(other, "location"), location_denied,
                "the other origin's frame is denied the location");
  if (GtkWidget *prompt = expect_prompt(w, own + " wants to know your location"))
    press(prompt, "morvane-permission-deny");
  e2e::check_eq(answer(own, "location"), location_denied,
                "the page's own frame asked as the page and got the user's answer");

  if (!hosting::activate(w.window, w.view))
    return;
  if (hosting::click_element(w.window, w.view, "#other")) {
    e2e::check_eq(answer(other, "notifications"), "\"denied\"",
                  "the other origin's frame is denied notifications on a click");
    e2e::check(prompts(w).empty(), "without a prompt");
  }
  if (hosting::click_element(w.window, w.view, "#own")) {
    if (GtkWidget *prompt = expect_prompt(w, own + " wants to show notifications"))
      press(prompt, "morvane-permission-deny");
    e2e::check_eq(answer(own, "notifications"), "\"denied\"",
                  "the page's own frame asked for notifications on a click");
  }
  for (const auto &type : requests_seen())
    std::printf("reached the view from the frames: %s\n", type.c_str());
  e2e::check(requests_seen().size() == 2,
             "the other origin's requests never reached the view, the own frame's two did (" +
                 std::to_string(requests_seen().size()) + ")");
}

// ---------------------------------------------------------------------------
// Asked by the page that runs, not by the one being loaded

// Site B (127.0.0.1 on another port) is allowed the location. The window
// shows a page of site A and goes back (Alt+Left) to B's page, which the
// server holds; A's page asks for the location meanwhile. The request is A's,
// though the view's address is already B's: B's answer is not used, and the
// prompt names A. (The engine shows the address being loaded for the loads
// the shell starts, back and forward among them, not for a page's own
// navigations.)
void pending_navigation(e2e::Window &w, Server &server) {
  Server other;
  other.route("/slow", 200, crm_page, {{"Cache-Control", "no-store"}});
  const std::string site_a = "127.0.0.1:" + std::to_string(server.port());
  const std::string site_b = "127.0.0.1:" + std::to_string(other.port());
  const std::string slow_b = other.url("/slow");

  if (!open_page(w, slow_b))
    return;
  e2e::eval(w.view, ask_location);
  if (GtkWidget *prompt = expect_prompt(w, site_b + " wants to know your location"))
    press(prompt, "morvane-permission-allow");
  if (!e2e::wait_until(
          [&] {
            const std::string stored = read_text(profile_file());
            return stored.find("[http://" + site_b + "]\ngeolocation=allow") != std::string::npos;
          },
          20)) {
    e2e::check(false, "precondition failed: B's Allow is kept");
    return;
  }

  // B's page is not kept in the engine's back-forward cache (as when it has
  // been evicted): going back to it loads it from the server.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(w.view), FALSE);
  if (!open_page(w, server.url("/")))
    return;
  const int asked_before = other.count("/slow");
  other.hold("/slow");
  webkit_web_view_go_back(w.view);
  const bool pending = e2e::wait_until(
      [&] {
        const char *uri = webkit_web_view_get_uri(w.view);
        return other.count("/slow") > asked_before && uri && slow_b == uri &&
               unquote(e2e::eval(w.view, "location.href")) == server.url("/");
      },
      20);
  if (!pending) {
    const char *uri = webkit_web_view_get_uri(w.view);
    std::printf("requests for /slow: %d, view at %s, page at %s\n", other.count("/slow"),
                uri ? uri : "(none)", e2e::eval(w.view, "location.href").c_str());
  }
  e2e::check(pending, (pending ? "" : std::string("precondition failed: ")) +
                          "A's page runs while the view loads B's");
  if (!pending)
    return;

  e2e::eval(w.view, ask_location);
  e2e::wait_until(
      [&] {
        return !prompts(w).empty() || e2e::eval(w.view, "window.location_answer") != "undefined";
      },
      20);
  const auto shown = prompts(w);
  e2e::check(shown.size() == 1 && prompt_text(shown[0]) == site_a + " wants to know your location",
             "the page that asks, A, is named in the prompt (" +
                 (shown.empty() ? std::string("no prompt") : prompt_text(shown[0])) + ")");
  if (!shown.empty())
    press(shown[0], "morvane-permission-close");
  e2e::check_eq(settled(w, "window.location_answer"), location_denied, "A is not given B's answer");

  other.release("/slow");
  e2e::check(e2e::wait_for_page(w.view, slow_b), "B's page loads after all");
  const std::string stored = read_text(profile_file());
  std::printf("%s:\n%s", profile_file().c_str(), stored.c_str());
  e2e::check(stored.find("[http://" + site_a + "]") == std::string::npos, "nothing is kept for A");
}

// ---------------------------------------------------------------------------
// The bar goes with its view

// The shown prompts' columns in `overlay`, by their widget name.
bool has_prompt_column(GtkOverlay *overlay) {
  for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(overlay)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (g_strcmp0(gtk_widget_get_name(child), "morvane-permission-prompts") == 0)
      return true;
  }
  return false;
}

// A view leaves a window that stays, as the hand-over's first view does, with
// its prompt open: the prompt's column leaves the overlay with it, and the
// request is denied. A second view is laid in the window's overlay, watched as
// the shell's views are, and taken out again.
void view_gone(e2e::Window &w, Server &server) {
  if (!open_page(w, server.url("/")))
    return;
  WebKitWebView *shown = w.view.get();
  auto *overlay = GTK_OVERLAY(gtk_widget_get_parent(GTK_WIDGET(shown)));
  auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            webkit_web_view_get_context(shown), "network-session",
                                            webkit_web_view_get_network_session(shown), nullptr));
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
  morvane::gtk::watch_permission_requests(view, overlay);
  webkit_web_view_load_uri(view, server.url("/").c_str());
  if (!e2e::wait_for_page(view, server.url("/"), 30)) {
    e2e::check(false, "precondition failed: the second view loads the page");
    return;
  }
  e2e::eval(view, ask_location);
  if (!e2e::wait_until([&] { return has_prompt_column(overlay) && !prompts(w).empty(); }, 20)) {
    e2e::check(false, "precondition failed: the second view's prompt shows");
    return;
  }
  // The overlay holds the view's only reference: it goes as it leaves.
  GWeakRef weak;
  g_weak_ref_init(&weak, view);
  gtk_overlay_remove_overlay(overlay, GTK_WIDGET(view));
  const bool view_went = e2e::wait_until(
      [&] {
        GObject *alive = G_OBJECT(g_weak_ref_get(&weak));
        if (alive)
          g_object_unref(alive);
        return alive == nullptr;
      },
      10);
  g_weak_ref_clear(&weak);
  e2e::check(view_went, "precondition: the view is gone");
  e2e::check(e2e::wait_until([&] { return !has_prompt_column(overlay); }, 10),
             "the prompt's column leaves the overlay with its view");
  e2e::check(prompts(w).empty(), "no prompt is left in the window");
}

// ---------------------------------------------------------------------------
// Notifications reach the desktop

const char *service_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Invoke"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// The stand-in notification service: owns org.freedesktop.Notifications on
// the session bus, answers every call after `delay_ms`, announces the
// capabilities `capabilities` (separated by commas) and appends
// "app|summary|body" for each Notify to `log`. Its ids count from 1. For the
// test, Invoke(id) clicks a notification: the service sends ActionInvoked.
int service(const char *log, int delay_ms, const char *capabilities) {
  struct State {
    std::string log;
    int delay_ms;
    gchar **capabilities;
    guint next = 1;
  } state{log, delay_ms, g_strsplit(capabilities, ",", -1), 1};
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(service_xml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection *connection, const char *, const char *, const char *, const char *method,
         GVariant *params, GDBusMethodInvocation *invocation, gpointer data) {
        auto *s = static_cast<State *>(data);
        const std::string name = method;
        // A slow service, as one started on demand or on a busy machine.
        g_usleep(gulong(s->delay_ms) * 1000);
        if (name == "GetCapabilities") {
          g_dbus_method_invocation_return_value(invocation,
                                                g_variant_new("(^as)", s->capabilities));
        } else if (name == "GetServerInformation") {
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(ssss)", "stand-in", "morvane-tests", "1", "1.2"));
        } else if (name == "Notify") {
          const char *app = nullptr, *summary = nullptr, *body = nullptr;
          g_variant_get_child(params, 0, "&s", &app);
          g_variant_get_child(params, 3, "&s", &summary);
          g_variant_get_child(params, 4, "&s", &body);
          std::ofstream(s->log, std::ios::app) << app << "|" << summary << "|" << body << "\n";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", s->next++));
        } else if (name == "Invoke") {
          guint32 id = 0;
          g_variant_get(params, "(u)", &id);
          g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "ActionInvoked",
                                        g_variant_new("(us)", id, "default"), nullptr);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "CloseNotification") {
          guint32 id = 0;
          g_variant_get(params, "(u)", &id);
          std::ofstream(s->log, std::ios::app) << "closed|" << id << "\n";
          g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
          g_dbus_method_invocation_return_value(invocation, nullptr);
        }
      },
      nullptr,
      nullptr,
      {}};
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "service: no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &vtable, &state, nullptr, &error);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                               nullptr, nullptr, nullptr, nullptr);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop); // until the test ends it
  return 0;
}

bool service_running() {
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return false;
  GVariant *reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// Times at which the engine asked the shell to show a notification.
std::vector<double> &shows_asked() {
  static std::vector<double> times;
  return times;
}

void watch_shows() {
  g_signal_add_emission_hook(
      g_signal_lookup("show-notification", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint *, guint, const GValue *, gpointer) -> gboolean {
        shows_asked().push_back(recovery_test::now_seconds());
        return TRUE;
      },
      nullptr, nullptr);
}

int count_of(const std::string &text, const std::string &piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// Waits until the stand-in has handled every call the shell sent it so far:
// the shell's calls go over the process's shared session bus connection,
// whose messages the service handles in order, so a call of ours over it
// returns after theirs.
bool service_caught_up() {
  GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant *reply = g_dbus_connection_call_sync(
      shared, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  g_object_unref(shared);
  if (reply)
    g_variant_unref(reply);
  return reply != nullptr;
}

// Another program on the session bus, which sends the service's signals in
// its name.
struct Impostor {
  GDBusConnection *bus = nullptr;
  Impostor() {
    char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address)
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~Impostor() {
    if (bus)
      g_object_unref(bus);
  }
  void signal(const char *name, GVariant *parameters) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", name, parameters, nullptr);
  }
  // Asks the service to click notification `id` for real. Sent after the
  // signals above over the same connection, so the bus passes those on first.
  bool click_for_real(guint32 id) {
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Invoke", g_variant_new("(u)", id), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    if (reply)
      g_variant_unref(reply);
    return reply != nullptr;
  }
};

// Waits for the notification whose title starts with "Deal" and checks
// that the service was given `expected` for it, once.
void check_given(const std::string &log, const std::string &expected, const std::string &what) {
  std::string seen;
  e2e::check(e2e::wait_until(
                 [&] {
                   seen = read_text(log);
                   return seen.find("Deal") != std::string::npos;
                 },
                 20),
             "the notification reached the desktop's notification service");
  const auto at = seen.find("Morvane CRM|Deal");
  const std::string given = at == std::string::npos ? seen : seen.substr(at);
  std::printf("the service was given: %s", given.c_str());
  e2e::check(given == expected, what);
}

// Allows the page's notifications in the prompt; false when that failed.
bool allow_notifications(e2e::Window &w, Server &server) {
  if (!e2e::wait_until(service_running, 20)) {
    e2e::check(false, "precondition failed: the stand-in notification service is on the bus");
    return false;
  }
  if (!open_page(w, server.url("/")))
    return false;
  e2e::eval(w.view, ask_notifications);
  if (GtkWidget *prompt = expect_prompt(w, "127.0.0.1:" + std::to_string(server.port()) +
                                               " wants to show notifications"))
    press(prompt, "morvane-permission-allow");
  if (settled(w, "window.notifications") != "\"granted\"") {
    e2e::check(false, "precondition failed: notifications are allowed");
    return false;
  }
  return true;
}

// A service that reads markup in the body: the body is escaped for it, so
// that it shows the page's text as it is; the summary, plain text to every
// service, is not.
void markup_reader(e2e::Window &w, Server &server, const std::string &log) {
  if (!allow_notifications(w, server))
    return;
  e2e::eval(w.view, "new Notification('Deal <i>won</i> & more',"
                    " {body: 'ACME <b>Corp</b> signed'}); true");
  check_given(log, "Morvane CRM|Deal <i>won</i> & more|ACME &lt;b&gt;Corp&lt;/b&gt; signed\n",
              "the body escaped for a service that reads markup in it, the summary as it is");
}

void notification(e2e::Window &w, Server &server, const std::string &log) {
  if (!allow_notifications(w, server))
    return;

  // A burst: five are shown, the rest dropped (and one a second after the
  // first five, were the engine slow to pass them on).
  watch_shows();
  e2e::eval(w.view, "for (let i = 0; i < 12; i++) new Notification('burst ' + i); true");
  e2e::check(e2e::wait_until([] { return shows_asked().size() >= 12; }, 20),
             "the engine passed the burst on");
  if (!service_caught_up()) {
    e2e::check(false, "precondition failed: the stand-in answers");
    return;
  }
  const int burst_shown = count_of(read_text(log), "|burst ");
  const double span = shows_asked().empty() ? 0 : shows_asked().back() - shows_asked().front();
  std::printf("the service was given %d of 12 in a burst over %.3f s\n", burst_shown, span);
  e2e::check(burst_shown >= 5 && burst_shown <= 5 + int(span),
             "a burst of five is shown, the rest dropped (" + std::to_string(burst_shown) + ")");

  // Shown once, under the application's name, title and body as plain text:
  // this service reads no markup.
  e2e::eval(w.view, "window.first = new Notification('Deal <i>won</i> & more',"
                    " {body: 'ACME <b>Corp</b> signed'});"
                    " first.onclick = () => window.first_clicked = true; true");
  check_given(log, "Morvane CRM|Deal <i>won</i> & more|ACME <b>Corp</b> signed\n",
              "once, under the application's name, with its title and body as they are, for a "
              "service that reads no markup");
  const guint32 first_id = guint32(burst_shown + 1);

  e2e::eval(w.view, "window.second = new Notification('Call back');"
                    " second.onclick = () => window.second_clicked = true; true");
  if (!e2e::wait_until([&] { return read_text(log).find("|Call back|") != std::string::npos; },
                       20)) {
    e2e::check(false, "precondition failed: the second notification is shown");
    return;
  }
  const guint32 second_id = first_id + 1;

  // Another program on the bus says the first was clicked and the second
  // closed; then the service clicks the second for real.
  Impostor impostor;
  if (!impostor.bus) {
    e2e::check(false, "precondition failed: a second connection to the session bus");
    return;
  }
  impostor.signal("ActionInvoked", g_variant_new("(us)", first_id, "default"));
  impostor.signal("NotificationClosed", g_variant_new("(uu)", second_id, guint32(2)));
  if (!impostor.click_for_real(second_id)) {
    e2e::check(false, "precondition failed: the stand-in clicks");
    return;
  }
  e2e::check_eq(settled(w, "window.second_clicked"), "true",
                "a click the service reports goes to the page");
  e2e::check_eq(e2e::eval(w.view, "window.first_clicked"), "undefined",
                "a click another program reports does not");

  // The page closes the second, which the impostor said was closed: it is
  // taken off the desktop all the same.
  e2e::eval(w.view, "window.second.close(); true");
  const std::string closed = "closed|" + std::to_string(second_id) + "\n";
  e2e::check(e2e::wait_until([&] { return read_text(log).find(closed) != std::string::npos; }, 20),
             "a notification the page closes is closed on the desktop");
}

// ---------------------------------------------------------------------------
// What reaches the view

void explore(e2e::Window &w, Server &server) {
  watch_requests();
  if (!open_page(w, server.url("/")))
    return;
  const struct {
    const char *what;
    const char *script;
  } tries[] = {
      {"notifications", ask_notifications},
      {"geolocation", ask_location},
      {"camera", "navigator.mediaDevices.getUserMedia({video: true}).then(() => window.r = 'ok',"
                 " e => window.r = e.name); true"},
      {"microphone", "navigator.mediaDevices.getUserMedia({audio: true}).then(() => window.r ="
                     " 'ok', e => window.r = e.name); true"},
      {"display", "navigator.mediaDevices.getDisplayMedia({video: true}).then(() => window.r ="
                  " 'ok', e => window.r = e.name); true"},
      {"devices", "navigator.mediaDevices.enumerateDevices().then(d => window.r = d.length,"
                  " e => window.r = e.name); true"},
      {"clipboard", "navigator.clipboard.readText().then(t => window.r = 'read',"
                    " e => window.r = e.name); true"},
      {"pointer lock", "document.body.requestPointerLock(); window.r = 'asked'; true"},
      {"storage access", "document.requestStorageAccess().then(() => window.r = 'ok',"
                         " e => window.r = String(e)); true"},
  };
  // A page that asks on load, without a user gesture, and frames of another
  // origin with and without the embedding page's allow attribute.
  server.route("/selfask", 200,
               "<!DOCTYPE html><script>Notification.requestPermission().then(r => "
               "window.onload_answer = r);</script>");
  server.route("/frame", 200, frame_page);
  server.route("/allowing", 200,
               "<!DOCTYPE html><script>window.answers = {}; addEventListener('message', e => "
               "{ answers[e.data.what] = e.data.value; });</script><iframe allow='geolocation *; "
               "notifications *' src='http://localhost:" +
                   std::to_string(server.port()) + "/frame'></iframe>");
  for (const char *path : {"/selfask", "/allowing"}) {
    requests_seen().clear();
    open_page(w, server.url(path));
    e2e::wait_until([&] { return !prompts(w).empty(); }, 5);
    const std::string text = prompts(w).empty() ? "(none)" : prompt_text(prompts(w)[0]);
    while (!prompts(w).empty()) {
      GtkWidget *p = prompts(w)[0];
      press(p, "morvane-permission-close");
      e2e::wait_until([&] { return prompts(w).empty() || prompts(w)[0] != p; }, 5);
      e2e::wait_until([&] { return !prompts(w).empty(); }, 2);
    }
    e2e::pump(1);
    std::printf("%s: requests %zu, first prompt %s, page %s / %s\n", path, requests_seen().size(),
                text.c_str(), e2e::eval(w.view, "String(window.onload_answer)").c_str(),
                e2e::eval(w.view, "JSON.stringify(window.answers)").c_str());
  }
  open_page(w, server.url("/"));
  for (const auto &t : tries) {
    requests_seen().clear();
    e2e::eval(w.view, "window.r = undefined; window.notifications = undefined;"
                      " window.location_answer = undefined; true");
    const std::string result = e2e::eval(w.view, t.script);
    e2e::wait_until([&] { return !prompts(w).empty(); }, 4);
    std::string text = prompts(w).empty() ? "(none)" : prompt_text(prompts(w)[0]);
    if (!prompts(w).empty())
      press(prompts(w)[0], "morvane-permission-close");
    e2e::pump(0.5);
    std::printf("%-15s eval %-20s requests %zu %s prompt %s result %s/%s/%s\n", t.what,
                result.c_str(), requests_seen().size(),
                requests_seen().empty() ? "" : requests_seen()[0].c_str(), text.c_str(),
                e2e::eval(w.view, "String(window.r)").c_str(),
                e2e::eval(w.view, "String(window.notifications)").c_str(),
                e2e::eval(w.view, "String(window.location_answer)").c_str());
  }
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "restart")
    return restart(argv[0]);
  if (mode == "service" && argc > 4)
    return service(argv[2], std::atoi(argv[3]), argv[4]);

  const char *port_text = g_getenv("PERMISSIONS_PORT");
  Server server(port_text ? std::atoi(port_text) : 0);
  if (!server.listening()) {
    std::printf("precondition failed: a loopback server on port %s\n", port_text ? port_text : "0");
    return 1;
  }
  server.route("/", 200, crm_page, {{"Cache-Control", "no-store"}});

  if (mode == "first")
    return e2e::run_scenario([&](e2e::Window &w) { first_run(w, server); });
  if (mode == "second")
    return e2e::run_scenario([&](e2e::Window &w) { second_run(w, server); });
  if (mode == "refused")
    return e2e::run_scenario([&](e2e::Window &w) { refused(w, server); });
  if (mode == "pending")
    return e2e::run_scenario([&](e2e::Window &w) { pending_navigation(w, server); });
  if (mode == "explore")
    return e2e::run_scenario([&](e2e::Window &w) { explore(w, server); });
  if (mode == "view_gone")
    return e2e::run_scenario([&](e2e::Window &w) { view_gone(w, server); });
  if (mode == "notification" || mode == "notification_markup") {
    const bool markup = mode == "notification_markup";
    char *made = g_dir_make_tmp("morvane-notify-XXXXXX", nullptr);
    const std::string dir = made;
    g_free(made);
    const std::string log = dir + "/notify.log";
    // The service takes half a second over each answer: far longer than the
    // engine's own sending would wait.
    const char *service_argv[] = {argv[0],
                                  "service",
                                  log.c_str(),
                                  "500",
                                  markup ? "body,body-markup,actions" : "body,actions",
                                  nullptr};
    GPid pid = 0;
    if (!g_spawn_async(nullptr, const_cast<char **>(service_argv), nullptr,
                       G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) {
      std::printf("precondition failed: the stand-in notification service starts\n");
      return 1;
    }
    const int status = e2e::run_scenario([&](e2e::Window &w) {
      if (markup)
        markup_reader(w, server, log);
      else
        notification(w, server, log);
    });
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
    hosting::remove_tree(dir);
    return status;
  }
  std::fprintf(stderr,
               "usage: permissions_e2e "
               "restart|refused|pending|notification|notification_markup|view_gone|explore\n");
  return 2;
}
