// Closing the window asks the page first. The page comes from a loopback
// server; the window is closed as the title-bar button, Alt+F4 and the window
// manager close it (the window's close request), or by a session ending.
//
//   dirty         a note typed in a page that asks before leaving: the
//                 confirmation shows over the page, naming the product
//                 (screenshot in the build tree); Stay keeps the window and
//                 the note; closing again and Leave ends the run with status 0
//   reload        a reload of that page asks the same; Escape (Stay) keeps the note
//   clean_*       the app-local page, a page without a handler and the note
//                 page with nothing typed close at once
//   busy          a page whose handler never returns does not keep the window
//   session_end   SIGTERM closes a dirty page without asking, and closes the
//                 window while its confirmation waits for the user
//   during_*      closing while the page shows a dialog (a reload's leave
//                 confirmation, an alert) keeps the window, the dialog and
//                 the typed note
#include "support.hpp"

#include "lib/closing.hpp"
#include "lib/context.hpp"

#include <glib/gstdio.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using namespace hosting;

namespace {

// Asks before leaving while the note holds text, as a form with unsaved
// changes does.
constexpr const char *note_page = R"(<!doctype html>
<html><head><title>Note</title></head><body>
<textarea id="note" rows="6" cols="40"></textarea>
<script>
addEventListener('beforeunload', function (e) {
  if (document.getElementById('note').value) { e.preventDefault(); e.returnValue = 'unsaved'; }
});
</script></body></html>)";

// A handler that never returns.
constexpr const char *busy_page = R"(<!doctype html>
<html><head><title>Busy</title></head><body>
<textarea id="note"></textarea>
<script>
addEventListener('beforeunload', function (e) { for (;;) {} });
</script></body></html>)";

// The note page, and a page with no handler, whose main thread is busy 200 ms
// of every 250 ms once burn() is called, as a big web app's often is: a close
// must still ask the page and wait for its answer. The first busy stretch
// starts as soon as the call returns, so a close sent right after it finds
// the page busy.
constexpr const char *burn_script = R"(
function burn() {
  function tick() { var end = Date.now() + 200; while (Date.now() < end) {} }
  setTimeout(tick, 0);
  setInterval(tick, 250);
}
)";
const std::string busy_note_page =
    std::string(note_page).replace(std::string(note_page).find("</script>"), 0, burn_script);
const std::string busy_plain_page =
    R"(<!doctype html><html><head><title>Plain</title></head><body><p>Nothing to save.</p>
<script>)" +
    std::string(burn_script) + "</script></body></html>";

// Always asks before leaving, whatever the user did.
constexpr const char *always_page = R"(<!doctype html>
<html><head><title>Always</title></head><body><p>Asks always.</p>
<script>addEventListener('beforeunload', function (e) { e.preventDefault(); });</script>
</body></html>)";

constexpr const char *plain_page = R"(<!doctype html>
<html><head><title>Plain</title></head><body><p>Nothing to save.</p></body></html>)";

void serve(e2e::LoopbackServer &server) {
  server.route("/note", {200, "text/html", note_page, {}});
  server.route("/busy", {200, "text/html", busy_page, {}});
  server.route("/plain", {200, "text/html", plain_page, {}});
  server.route("/always", {200, "text/html", always_page, {}});
  server.route("/busy-note", {200, "text/html", busy_note_page, {}});
  server.route("/busy-plain", {200, "text/html", busy_plain_page, {}});
}

bool open_page(e2e::Window &w, e2e::LoopbackServer &server, const std::string &path) {
  webkit_web_view_load_uri(w.view, server.url(path).c_str());
  return e2e::wait_for_page(w.view, server.url(path), 30);
}

bool window_gone() { return !e2e::find_window("main").has_value(); }

GtkWidget *confirmation(e2e::Window &w) {
  return window_gone() ? nullptr
                       : e2e::find_named(GTK_WIDGET(w.window), "morvane-leave-confirmation");
}

bool confirmation_shown(e2e::Window &w, double seconds) {
  return e2e::wait_until(
      [&] {
        GtkWidget *card = confirmation(w);
        return card != nullptr && gtk_widget_get_mapped(card);
      },
      seconds);
}

std::string label_text(GtkWidget *card, const char *name) {
  GtkWidget *label = card ? e2e::find_named(card, name) : nullptr;
  return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// Types `text` into the note for real: the engine asks before leaving only
// for a page the user has interacted with.
bool type_note(e2e::Window &w, const std::string &text) {
  return activate(w.window, w.view) && type_into(w.window, w.view, "#note", text);
}

// Seconds from `start` to now.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const double limit_s = std::chrono::duration<double>(morvane::closing::page_answer_limit).count();

void scenario_dirty(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/note"), "precondition: the note page loads");
  e2e::check(type_note(w, "call back Friday"), "precondition: a note is typed in the page");

  gtk_window_close(w.window);
  e2e::check(confirmation_shown(w, 15), "closing shows the leave confirmation over the page");
  GtkWidget *card = confirmation(w);
  const std::string message = label_text(card, "message");
  e2e::check(message.find(std::string(morvane::product_name)) != std::string::npos,
             "the confirmation names the product: " + message);
  e2e::check(label_text(card, "heading").find("Leave") != std::string::npos,
             "the confirmation asks whether to leave");

  // The screenshot, once drawn.
  e2e::pump(0.5);
  const std::string shot = std::string(CLOSE_SCREENSHOT_DIR) + "/close-confirmation.png";
  g_unlink(shot.c_str());
  const auto grabbed = run_tool({"import", "-window", std::to_string(x11_window(w.window)), shot});
  e2e::check(grabbed.status == 0, "screenshot of the window kept as " + shot);

  // The window waits for the user well past the page's time limit.
  e2e::wait_until([] { return window_gone(); }, limit_s + 2);
  e2e::check(!window_gone() && confirmation(w) != nullptr,
             "the window and the confirmation stay while the user decides");

  GtkWidget *stay = card ? e2e::find_named(card, "stay") : nullptr;
  e2e::check(stay != nullptr && gtk_widget_activate(stay), "Stay is clicked");
  e2e::check(e2e::wait_until([&] { return confirmation(w) == nullptr; }, 10),
             "the confirmation goes after Stay");
  e2e::pump(limit_s + 1);
  e2e::check(!window_gone(), "Stay keeps the window");
  if (window_gone())
    return;
  e2e::check_eq(e2e::eval(w.view, "document.getElementById('note').value"),
                e2e::js_string("call back Friday"), "Stay keeps the typed note");
  e2e::check(std::string(webkit_web_view_get_uri(w.view)) == server.url("/note"),
             "Stay keeps the page");

  // Closing again asks again; Leave closes at once.
  gtk_window_close(w.window);
  e2e::check(confirmation_shown(w, 15), "closing again asks again");
  GtkWidget *leave = confirmation(w) ? e2e::find_named(confirmation(w), "leave") : nullptr;
  e2e::check(leave != nullptr, "the confirmation has Leave");
  if (leave == nullptr)
    return;
  const auto left = std::chrono::steady_clock::now();
  gtk_widget_activate(leave);
  e2e::check(e2e::wait_until(window_gone, limit_s + 10), "Leave closes the window");
  e2e::check(since(left) < limit_s, "the page lets go after Leave, not the time limit (" +
                                        std::to_string(since(left)) + " s)");
}

// A window showing `path` of the loopback server (the app-local page when
// empty) closes at once: well within the time limit, asking nothing. With
// `click_note`, the user has clicked into the page's note but typed nothing.
void closes_at_once(e2e::Window &w, const std::string &path, bool click_note) {
  e2e::LoopbackServer server;
  serve(server);
  if (!path.empty())
    e2e::check(open_page(w, server, path), "precondition: " + path + " loads");
  if (click_note)
    e2e::check(activate(w.window, w.view) && click_into(w.window, w.view, "#note"),
               "precondition: the user has clicked into the page");
  const auto start = std::chrono::steady_clock::now();
  bool asked = false;
  gtk_window_close(w.window);
  e2e::check(e2e::wait_until(
                 [&] {
                   asked = asked || confirmation(w) != nullptr;
                   return window_gone();
                 },
                 limit_s + 10),
             "the window closes");
  e2e::check(!asked, "nothing is asked");
  e2e::check(since(start) < limit_s - 1,
             "it closes at once, not by the time limit (" + std::to_string(since(start)) + " s)");
}

// The page's main thread is kept busy when the window is closed: the page is
// asked all the same and its answer waited for, so the note is not lost.
void scenario_dirty_busy_page(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/busy-note"), "precondition: the note page loads");
  e2e::check(type_note(w, "call back Friday"), "precondition: a note is typed in the page");
  e2e::check(e2e::eval(w.view, "burn(), true") == "true",
             "precondition: the page's main thread is kept busy");
  gtk_window_close(w.window);
  e2e::check(confirmation_shown(w, 15), "closing the busy page shows the leave confirmation");
  if (window_gone())
    return;
  GtkWidget *stay = confirmation(w) ? e2e::find_named(confirmation(w), "stay") : nullptr;
  e2e::check(stay != nullptr && gtk_widget_activate(stay), "Stay is clicked");
  e2e::check(e2e::wait_until([&] { return confirmation(w) == nullptr; }, 10),
             "the confirmation goes after Stay");
  e2e::check(!window_gone(), "Stay keeps the window");
  if (window_gone())
    return;
  e2e::check_eq(e2e::eval(w.view, "document.getElementById('note').value"),
                e2e::js_string("call back Friday"), "Stay keeps the typed note");
  // A close right after Stay asks again, as the first did.
  gtk_window_close(w.window);
  e2e::check(confirmation_shown(w, 15), "closing right after Stay asks again");
  GtkWidget *leave = confirmation(w) ? e2e::find_named(confirmation(w), "leave") : nullptr;
  e2e::check(leave != nullptr && gtk_widget_activate(leave), "Leave is clicked");
  e2e::check(e2e::wait_until(window_gone, limit_s), "Leave closes the window");
}

// A busy page with no handler, used by the user, closes at once.
void scenario_clean_busy_page(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/busy-plain"), "precondition: the page loads");
  e2e::check(activate(w.window, w.view) && click_element(w.window, w.view, "p"),
             "precondition: the user has clicked into the page");
  e2e::check(e2e::eval(w.view, "burn(), true") == "true",
             "precondition: the page's main thread is kept busy");
  closes_at_once(w, "", false);
}

void scenario_busy(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/busy"), "precondition: the busy page loads");
  e2e::check(type_note(w, "x"), "precondition: the user has used the page");
  gtk_window_close(w.window);
  e2e::check(e2e::wait_until(window_gone, limit_s + 15),
             "a handler that never returns does not keep the window open");
}

void scenario_session_end(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/note"), "precondition: the note page loads");
  e2e::check(type_note(w, "unsaved"), "precondition: a note is typed in the page");
  bool asked = false;
  const auto start = std::chrono::steady_clock::now();
  std::raise(SIGTERM);
  e2e::check(e2e::wait_until(
                 [&] {
                   asked = asked || confirmation(w) != nullptr;
                   return window_gone();
                 },
                 limit_s + 10),
             "SIGTERM closes the window");
  e2e::check(!asked, "SIGTERM asks nothing");
  e2e::check(since(start) < limit_s - 1,
             "SIGTERM closes at once (" + std::to_string(since(start)) + " s)");
}

// A session ending while the confirmation waits for the user: the window and
// its confirmation go without an answer, and the run ends with status 0.
void scenario_session_end_while_asking(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/note"), "precondition: the note page loads");
  e2e::check(type_note(w, "unsaved"), "precondition: a note is typed in the page");
  gtk_window_close(w.window);
  e2e::check(confirmation_shown(w, 15), "precondition: the confirmation is shown");
  const auto start = std::chrono::steady_clock::now();
  std::raise(SIGTERM);
  e2e::check(e2e::wait_until(window_gone, limit_s + 10),
             "SIGTERM closes the window with the confirmation open");
  e2e::check(since(start) < limit_s - 1,
             "SIGTERM closes at once (" + std::to_string(since(start)) + " s)");
}

// The same confirmation asks before a reload; Escape, as Stay, keeps the page and the
// window, and a close afterwards still asks.
void scenario_reload(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/note"), "precondition: the note page loads");
  e2e::check(type_note(w, "draft"), "precondition: a note is typed in the page");
  e2e::check(press_keys("F5"), "F5 is pressed");
  e2e::check(confirmation_shown(w, 15), "the reload shows the leave confirmation");
  // Escape answers Stay, as in a dialog.
  e2e::check(press_keys("Escape"), "Escape is pressed");
  e2e::check(e2e::wait_until([&] { return confirmation(w) == nullptr; }, 10),
             "the confirmation goes on Escape");
  e2e::pump(limit_s + 1);
  e2e::check(!window_gone(), "the window stays");
  if (window_gone())
    return;
  e2e::check_eq(e2e::eval(w.view, "document.getElementById('note').value"), e2e::js_string("draft"),
                "the note is kept");
  gtk_window_close(w.window);
  e2e::check(confirmation_shown(w, 15), "a close afterwards asks");
}

// --- Closing while a dialog of the page waits for the user -----------------
//
// The engine closes a page that shows a dialog at once, without asking it:
// the close must leave the window and the dialog up, the dialog with the
// keyboard, and the typed text where it was.

// The engine's own dialog in the view (an alert, confirm or prompt), shown.
GtkWidget *engine_dialog(e2e::Window &w) {
  if (window_gone())
    return nullptr;
  const GType type = g_type_from_name("WebKitWebViewDialog");
  for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(w.view.get())); child;
       child = gtk_widget_get_next_sibling(child))
    if (type != 0 && g_type_is_a(G_OBJECT_TYPE(child), type) && gtk_widget_get_mapped(child))
      return child;
  return nullptr;
}

bool has_keyboard(e2e::Window &w, GtkWidget *widget) {
  GtkWidget *focus = window_gone() ? nullptr : gtk_window_get_focus(w.window);
  return widget && focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

// Closes the window as its close button would, and gives the page's time
// limit and a second more for it to go.
bool window_stays_after_close(e2e::Window &w) {
  gtk_window_close(w.window);
  e2e::wait_until(window_gone, limit_s + 1);
  return !window_gone();
}

// F5 on the page with a note brings its leave confirmation; closing the
// window then keeps both, and Stay keeps the note.
void scenario_close_during_reload_confirmation(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/note"), "precondition: the note page loads");
  e2e::check(type_note(w, "draft kept"), "precondition: a note is typed in the page");
  e2e::check(press_keys("F5"), "precondition: F5 is pressed");
  e2e::check(confirmation_shown(w, 15), "precondition: the reload shows the leave confirmation");

  e2e::check(window_stays_after_close(w),
             "closing while the reload's confirmation is up keeps the window");
  if (window_gone())
    return;
  GtkWidget *card = confirmation(w);
  e2e::check(card != nullptr && gtk_widget_get_mapped(card), "and the confirmation");
  e2e::check(has_keyboard(w, card), "the confirmation has the keyboard");

  GtkWidget *stay = card ? e2e::find_named(card, "stay") : nullptr;
  e2e::check(stay != nullptr && gtk_widget_activate(stay), "Stay is clicked");
  e2e::check(e2e::wait_until([&] { return confirmation(w) == nullptr; }, 10),
             "the confirmation goes after Stay");
  e2e::check_eq(e2e::eval(w.view, "document.getElementById('note').value"),
                e2e::js_string("draft kept"), "the typed note is intact");
  e2e::check(!window_gone(), "the window is still there");
}

// An alert of the page is open; closing the window keeps the window and the
// alert, which gets the keyboard. Once the alert is answered the note is
// still there.
void scenario_close_during_alert(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  e2e::check(open_page(w, server, "/note"), "precondition: the note page loads");
  e2e::check(type_note(w, "draft kept"), "precondition: a note is typed in the page");
  // Not waited for: the script runs until the alert is answered.
  webkit_web_view_evaluate_javascript(w.view, "setTimeout(function () { alert('Hold on'); }, 0)",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  e2e::check(e2e::wait_until([&] { return engine_dialog(w) != nullptr; }, 15),
             "precondition: the page's alert is shown");

  e2e::check(window_stays_after_close(w), "closing while the alert is open keeps the window");
  if (window_gone())
    return;
  GtkWidget *alert = engine_dialog(w);
  e2e::check(alert != nullptr, "and the alert");
  e2e::check(has_keyboard(w, alert), "the alert has the keyboard");
  if (!alert)
    return;

  // The alert's one button answers it.
  GtkWidget *ok = e2e::find_widget(alert, [](GtkWidget *wd) { return GTK_IS_BUTTON(wd); });
  e2e::check(ok != nullptr && gtk_widget_activate(ok), "the alert is answered");
  e2e::check(e2e::wait_until([&] { return engine_dialog(w) == nullptr; }, 10),
             "the alert goes once answered");
  // (Whether a close right after the alert asks is the engine's: it answers
  // some such closes at once without running the page's handler.)
  e2e::check_eq(e2e::eval(w.view, "document.getElementById('note').value"),
                e2e::js_string("draft kept"), "the typed note is intact");
  e2e::check(!window_gone(), "the window is still there");
}

} // namespace

int main(int argc, char **argv) {
  const std::map<std::string, std::function<void(e2e::Window &)>> scenarios{
      {"dirty", scenario_dirty},
      // The splash page and the shell's own pages are app-local pages
      // without a handler.
      {"clean_local", [](e2e::Window &w) { closes_at_once(w, "", false); }},
      {"clean_plain", [](e2e::Window &w) { closes_at_once(w, "/plain", false); }},
      {"clean_untouched", [](e2e::Window &w) { closes_at_once(w, "/note", true); }},
      // As in a browser, a page the user has never used is not asked.
      {"clean_unused", [](e2e::Window &w) { closes_at_once(w, "/always", false); }},
      {"busy", scenario_busy},
      {"dirty_busy_page", scenario_dirty_busy_page},
      {"clean_busy_page", scenario_clean_busy_page},
      {"reload", scenario_reload},
      {"session_end", scenario_session_end},
      {"session_end_while_asking", scenario_session_end_while_asking},
      {"during_reload_confirmation", scenario_close_during_reload_confirmation},
      {"during_alert", scenario_close_during_alert},
  };
  const auto it = argc == 2 ? scenarios.find(argv[1]) : scenarios.end();
  if (it == scenarios.end()) {
    std::fprintf(stderr,
                 "usage: hosting_close_test "
                 "dirty|dirty_busy_page|reload|clean_local|clean_plain|clean_untouched|clean_"
                 "unused|clean_busy_"
                 "page|busy|session_end|session_end_while_asking|during_reload_confirmation|"
                 "during_alert\n");
    return 2;
  }
  TempProfile profile;
  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    it->second(w);
  });
}
