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

constexpr const char *plain_page = R"(<!doctype html>
<html><head><title>Plain</title></head><body><p>Nothing to save.</p></body></html>)";

void serve(e2e::LoopbackServer &server) {
  server.route("/note", {200, "text/html", note_page, {}});
  server.route("/busy", {200, "text/html", busy_page, {}});
  server.route("/plain", {200, "text/html", plain_page, {}});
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
  if (!activate(w.window, w.view) || !click_element(w.window, w.view, "#note"))
    return false;
  if (!e2e::wait_until([&] { return e2e::eval(w.view, "document.activeElement.id") == "\"note\""; },
                       15))
    return false;
  if (run_tool({"xdotool", "type", "--delay", "20", text}).status != 0)
    return false;
  return e2e::wait_until(
      [&] {
        return e2e::eval(w.view, "document.getElementById('note').value") == e2e::js_string(text);
      },
      15);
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
    e2e::check(activate(w.window, w.view) && click_element(w.window, w.view, "#note"),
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

} // namespace

int main(int argc, char **argv) {
  const std::map<std::string, std::function<void(e2e::Window &)>> scenarios{
      {"dirty", scenario_dirty},
      // The splash page and the shell's own pages are app-local pages
      // without a handler.
      {"clean_local", [](e2e::Window &w) { closes_at_once(w, "", false); }},
      {"clean_plain", [](e2e::Window &w) { closes_at_once(w, "/plain", false); }},
      {"clean_untouched", [](e2e::Window &w) { closes_at_once(w, "/note", true); }},
      {"busy", scenario_busy},
      {"reload", scenario_reload},
      {"session_end", scenario_session_end},
      {"session_end_while_asking", scenario_session_end_while_asking},
  };
  const auto it = argc == 2 ? scenarios.find(argv[1]) : scenarios.end();
  if (it == scenarios.end()) {
    std::fprintf(stderr,
                 "usage: hosting_close_test "
                 "dirty|reload|clean_local|clean_plain|clean_untouched|busy|session_end|session_"
                 "end_while_asking\n");
    return 2;
  }
  TempProfile profile;
  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    it->second(w);
  });
}
