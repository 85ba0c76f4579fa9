// The browser keys in a real window, pressed through the X server: Ctrl+F
// and the find bar, Ctrl+P and window.print(), reload with and without the
// cache, Alt+Left and Alt+Right, and keys a page keeps for itself. The page
// is served by a loopback server of the test's own. Usage: keys_test
// <scenario>, one of find, print, reload, history, page_keeps.
#include "dialogs.hpp"
#include "support.hpp"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

using namespace hosting;

namespace {

// A page with three matches of "apple" in elements of their own, a logger of
// the keys it hears, and a list of keys it keeps for itself (preventDefault).
const char *const test_page = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Keys test page</title>
<script src="/page.js"></script></head>
<body>
<p>An <span id="m1">apple</span> a day; pineapples are not <b>apples</b> though.</p>
<p id="text">Text without the fruit.</p>
<p>The <span id="m3">APPLE</span> in capitals.</p>
<script>
  window.__log = [];
  window.__keep = [];
  document.addEventListener("keydown", function (e) {
    var name = (e.ctrlKey ? "ctrl+" : "") + (e.shiftKey ? "shift+" : "") +
               (e.altKey ? "alt+" : "") + e.key.toLowerCase();
    var kept = window.__keep.indexOf(name) >= 0;
    if (kept) e.preventDefault();
    window.__log.push(name + (kept ? " (kept)" : ""));
  }, true);
</script>
</body></html>)html";

const char *const second_page = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Second page</title></head>
<body><p>The second page.</p>
<script>
  window.__log = [];
  document.addEventListener("keydown", function (e) {
    window.__log.push((e.ctrlKey ? "ctrl+" : "") + (e.shiftKey ? "shift+" : "") +
                      (e.altKey ? "alt+" : "") + e.key.toLowerCase());
  }, true);
</script></body></html>)html";

// Served cacheable for an hour, with a validator: a plain reload may use
// caches on the way, a reload bypassing the cache tells them not to.
const std::vector<std::pair<std::string, std::string>> cacheable{{"Cache-Control", "max-age=3600"},
                                                                 {"ETag", "\"v1\""}};

void serve_pages(e2e::LoopbackServer &server) {
  server.route("/", {200, "text/html", test_page, cacheable});
  server.route("/page.js", {200, "text/javascript", "window.__script = 1;", cacheable});
  server.route("/second", {200, "text/html", second_page, {}});
}

// Opens the test page and puts the keyboard focus in it.
bool open_page(e2e::Window &w, e2e::LoopbackServer &server, const std::string &path = "/") {
  webkit_web_view_load_uri(w.view, server.url(path).c_str());
  const bool loaded = e2e::wait_for_page(w.view, server.url(path), 30);
  e2e::check(loaded, "the test page loads");
  return loaded && activate(w.window, w.view);
}

// The requests for `path` the server has had so far.
std::vector<e2e::LoopbackServer::Request> requests_for(const e2e::LoopbackServer &server,
                                                       const std::string &path) {
  std::vector<e2e::LoopbackServer::Request> out;
  for (const auto &r : server.requests()) {
    if (r.path == path)
      out.push_back(r);
  }
  return out;
}

std::string header(const e2e::LoopbackServer::Request &r, const std::string &name) {
  for (const auto &[n, v] : r.headers) {
    if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0)
      return v;
  }
  return "";
}

// The keys the page has logged, joined with spaces.
std::string page_log(e2e::Window &w) { return e2e::eval(w.view, "window.__log.join(' ')"); }

// Presses a key the shell does not bind and waits until the page has it: the
// keyboard reaches the page.
bool page_hears_keys(e2e::Window &w) {
  e2e::eval(w.view, "window.__log.length = 0; true");
  press_keys("ctrl+shift+k");
  return e2e::wait_until([&] { return page_log(w).find("ctrl+shift+k") != std::string::npos; }, 10);
}

struct FindBarParts {
  GtkWidget *bar = nullptr;
  GtkWidget *entry = nullptr;
  GtkWidget *count = nullptr;
};

FindBarParts find_bar(e2e::Window &w) {
  GtkWidget *top = GTK_WIDGET(w.window);
  return {e2e::find_named(top, "morvane-find-bar"), e2e::find_named(top, "morvane-find-entry"),
          e2e::find_named(top, "morvane-find-count")};
}

bool bar_open(e2e::Window &w) {
  GtkWidget *bar = find_bar(w).bar;
  return bar && gtk_widget_get_mapped(bar);
}

std::string entry_text(e2e::Window &w) {
  GtkWidget *entry = find_bar(w).entry;
  return entry ? gtk_editable_get_text(GTK_EDITABLE(entry)) : "(no field)";
}

std::string count_text(e2e::Window &w) {
  GtkWidget *count = find_bar(w).count;
  return count ? gtk_label_get_text(GTK_LABEL(count)) : "(no label)";
}

// Whether the keyboard focus is in the find bar's field (in the text inside it).
bool entry_focused(e2e::Window &w) {
  GtkWidget *entry = find_bar(w).entry;
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(w.window));
  return entry && focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
}

// The id of the element that holds the page's selection: the match the
// engine went to.
std::string selected(e2e::Window &w) {
  return e2e::eval(w.view, "(function () { var s = window.getSelection();"
                           " if (!s.rangeCount || s.isCollapsed) return '';"
                           " var n = s.anchorNode; var e = n.nodeType == 1 ? n : n.parentElement;"
                           " var t = e.closest('[id]'); return t ? t.id : e.tagName; })()");
}

bool wait_selected(e2e::Window &w, const std::string &id) {
  return e2e::wait_until([&] { return selected(w) == "\"" + id + "\""; }, 10);
}

void scenario_find(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve_pages(server);
  if (!open_page(w, server))
    return;
  e2e::check(find_bar(w).bar && !bar_open(w), "the find bar is there, closed");
  e2e::check(page_hears_keys(w), "the keyboard reaches the page");

  e2e::check(press_keys("ctrl+f"), "Ctrl+F pressed");
  e2e::check(e2e::wait_until([&] { return bar_open(w) && entry_focused(w); }, 10),
             "Ctrl+F opens the find bar with the focus in its field");
  // The bar floats over the page: the view keeps its size.
  e2e::check(gtk_widget_get_height(GTK_WIDGET(w.view.get())) ==
                 gtk_widget_get_height(gtk_widget_get_parent(GTK_WIDGET(w.view.get()))),
             "the page keeps the whole height of the window");

  // Case-insensitive: "apple" in "apples", "pineapples" and "APPLE" too.
  e2e::check(run_tool({"xdotool", "type", "--delay", "30", "apple"}).status == 0, "typed apple");
  e2e::check(e2e::wait_until([&] { return count_text(w) == "4 matches"; }, 10),
             "the bar counts the matches (" + count_text(w) + ")");
  e2e::check(wait_selected(w, "m1"), "the first match is selected (" + selected(w) + ")");

  // Enter: next; Shift+Enter: previous; round from the last match to the
  // first and back. Ctrl+G and Ctrl+Shift+G as well, as in browsers. The element holding each match
  // in turn: "pineapples" is text of the first paragraph (no id), "apples" its <b>.
  const struct {
    const char *keys;
    const char *match;
  } steps[] = {{"Return", "P"},       {"Return", "B"},        {"Return", "m3"},
               {"Return", "m1"},      {"shift+Return", "m3"}, {"shift+Return", "B"},
               {"ctrl+shift+g", "P"}, {"ctrl+g", "B"}};
  for (const auto &step : steps) {
    press_keys(step.keys);
    e2e::check(wait_selected(w, step.match),
               std::string(step.keys) + ": the match in " + step.match + " (" + selected(w) + ")");
  }
  e2e::check(entry_focused(w), "the focus stays in the field");

  // Text the page does not hold.
  run_tool({"xdotool", "type", "--delay", "30", "x"});
  e2e::check(e2e::wait_until([&] { return count_text(w) == "No matches"; }, 10),
             "\"applex\": no matches (" + count_text(w) + ")");
  press_keys("BackSpace");
  e2e::check(e2e::wait_until([&] { return count_text(w) == "4 matches"; }, 10),
             "back to \"apple\": 4 matches again (" + count_text(w) + ")");

  // Escape closes the bar and gives the keyboard back to the page.
  press_keys("Escape");
  e2e::check(e2e::wait_until([&] { return !bar_open(w); }, 10), "Escape closes the find bar");
  e2e::check(gtk_widget_has_focus(GTK_WIDGET(w.view.get())), "the focus is back in the page");
  e2e::check(page_hears_keys(w), "the keyboard reaches the page again");
  e2e::check(page_log(w).find("escape") == std::string::npos &&
                 page_log(w).find("ctrl+f") == std::string::npos,
             "the page heard neither Ctrl+F nor Escape (" + page_log(w) + ")");

  // Opened again: the last search, selected, so that typing replaces it.
  press_keys("ctrl+f");
  e2e::check(e2e::wait_until([&] { return bar_open(w) && entry_focused(w); }, 10),
             "Ctrl+F opens the bar again");
  e2e::check(e2e::wait_until([&] { return count_text(w) == "4 matches"; }, 10),
             "with the last search counted (" + count_text(w) + ")");
  run_tool({"xdotool", "type", "--delay", "30", "fruit"});
  e2e::check(e2e::wait_until([&] { return count_text(w) == "1 match"; }, 10),
             "typing replaces the text: \"fruit\", 1 match (\"" + entry_text(w) +
                 "\": " + count_text(w) + ")");
  // Ctrl+F while the bar is open keeps it open, the focus in the field.
  press_keys("ctrl+f");
  e2e::pump(0.5);
  e2e::check(bar_open(w) && entry_focused(w), "Ctrl+F in the open bar keeps it open");

  press_keys("Escape");
  e2e::check(e2e::wait_until([&] { return !bar_open(w); }, 10), "closed again");
}

GType print_dialog_type() { return g_type_from_name("GtkPrintUnixDialog"); }

// Watches for the print dialog from inside the loop the dialog runs (the
// dialog blocks whoever opened it until it closes): records it and closes it
// as Cancel would.
struct DialogWatch {
  int seen = 0;
  bool over_main_window = false;
  GtkWindow *main_window = nullptr;
  guint source = 0;
};

gboolean watch_dialog(gpointer data) {
  auto *watch = static_cast<DialogWatch *>(data);
  const GType type = print_dialog_type();
  GListModel *list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto *window = static_cast<GtkWindow *>(g_list_model_get_item(list, i));
    if (type && G_TYPE_CHECK_INSTANCE_TYPE(window, type) &&
        gtk_widget_get_mapped(GTK_WIDGET(window))) {
      ++watch->seen;
      watch->over_main_window = gtk_window_get_transient_for(window) == watch->main_window;
      e2e::answer_dialog(GTK_WIDGET(window), GTK_RESPONSE_CANCEL);
    }
    g_object_unref(window);
  }
  return G_SOURCE_CONTINUE;
}

unsigned shown_print_dialogs() {
  unsigned n = 0;
  GListModel *list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto *window = static_cast<GtkWindow *>(g_list_model_get_item(list, i));
    if (print_dialog_type() && G_TYPE_CHECK_INSTANCE_TYPE(window, print_dialog_type()) &&
        gtk_widget_get_visible(GTK_WIDGET(window)))
      ++n;
    g_object_unref(window);
  }
  return n;
}

void scenario_print(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve_pages(server);
  if (!open_page(w, server))
    return;
  DialogWatch watch;
  watch.main_window = w.window;
  watch.source = g_timeout_add(50, watch_dialog, &watch);

  e2e::check(page_hears_keys(w), "the keyboard reaches the page");
  e2e::check(press_keys("ctrl+p"), "Ctrl+P pressed");
  e2e::check(e2e::wait_until([&] { return watch.seen == 1; }, 30), "Ctrl+P opens the print dialog");
  e2e::check(watch.over_main_window, "the dialog belongs to the main window");
  e2e::check(e2e::wait_until([] { return shown_print_dialogs() == 0; }, 10), "Cancel closes it");
  e2e::check(page_log(w).find("ctrl+p") != std::string::npos,
             "the page heard Ctrl+P first (" + page_log(w) + ")");

  // The page's own window.print(): the same dialog; the page's script goes on
  // once it is closed.
  const std::string after =
      e2e::eval(w.view, "window.print(); window.__printed = 'after the dialog'; window.__printed");
  e2e::check(watch.seen == 2, "window.print() opens the print dialog");
  e2e::check_eq(after, "\"after the dialog\"", "the page's script goes on after the dialog");
  e2e::check(watch.over_main_window, "that dialog belongs to the main window too");
  g_source_remove(watch.source);

  // The window is usable afterwards.
  e2e::check(activate(w.window, w.view) && page_hears_keys(w),
             "the keyboard reaches the page after printing");
}

void scenario_reload(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve_pages(server);
  if (!open_page(w, server))
    return;
  e2e::check(requests_for(server, "/").size() == 1, "one request for the page");

  const struct {
    const char *keys;
    bool bypass;
  } rows[] = {
      {"F5", false},     {"ctrl+r", false},  {"ctrl+shift+r", true},
      {"ctrl+F5", true}, {"shift+F5", true},
  };
  std::size_t expected = 1;
  for (const auto &row : rows) {
    const std::string name = row.keys;
    // The page loads anew: the marker set now is gone afterwards.
    e2e::eval(w.view, "window.__before = 1; true");
    const std::size_t scripts = requests_for(server, "/page.js").size();
    e2e::check(press_keys(row.keys), name + ": pressed");
    ++expected;
    const bool again =
        e2e::wait_until([&] { return requests_for(server, "/").size() == expected; }, 15);
    e2e::check(again, name + ": the page is requested again (" +
                          std::to_string(requests_for(server, "/").size()) + " requests)");
    e2e::check(
        e2e::wait_for_page(w.view, server.url("/"), 15) &&
            e2e::wait_until(
                [&] { return e2e::eval(w.view, "typeof window.__before") == "\"undefined\""; }, 15),
        name + ": the page is loaded anew");
    const auto request = requests_for(server, "/").back();
    const std::string validator = header(request, "If-None-Match");
    const std::string cache = header(request, "Cache-Control");
    std::printf("%s: If-None-Match [%s], Cache-Control [%s], Pragma [%s], script requests %zu\n",
                row.keys, validator.c_str(), cache.c_str(), header(request, "Pragma").c_str(),
                requests_for(server, "/page.js").size() - scripts);
    if (row.bypass) {
      e2e::check(validator.empty() && cache.find("no-cache") != std::string::npos,
                 name + ": the cache is bypassed (no validator, Cache-Control: no-cache)");
      e2e::check(requests_for(server, "/page.js").size() == scripts + 1,
                 name + ": the page's script is fetched again too");
    } else {
      // The engine's plain reload asks the network again too (in 2.50 without
      // a validator), but lets caches on the way answer.
      e2e::check(cache.find("no-cache") == std::string::npos &&
                     header(request, "Pragma").find("no-cache") == std::string::npos,
                 name + ": a plain reload, not one bypassing the cache");
    }
    // Nothing but the one reload.
    e2e::pump(0.5);
    e2e::check(requests_for(server, "/").size() == expected, name + ": one request");
    activate(w.window, w.view);
  }
}

void scenario_history(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve_pages(server);
  if (!open_page(w, server))
    return;
  const std::string first = server.url("/");
  const std::string second = server.url("/second");
  e2e::eval(w.view, "location.href = '/second'; true");
  e2e::check(e2e::wait_for_page(w.view, second, 15), "the page goes to the second page");
  activate(w.window, w.view);
  press_keys("alt+Left");
  e2e::check(e2e::wait_for_page(w.view, first, 15) &&
                 std::string(webkit_web_view_get_uri(w.view)) == first,
             "Alt+Left goes back to the first page");
  activate(w.window, w.view);
  press_keys("alt+Right");
  e2e::check(e2e::wait_for_page(w.view, second, 15) &&
                 std::string(webkit_web_view_get_uri(w.view)) == second,
             "Alt+Right goes forward to the second page");
  // The shell took both keys before the page.
  activate(w.window, w.view);
  e2e::check(page_hears_keys(w), "the keyboard reaches the second page");
  press_keys("alt+Right");
  e2e::pump(1.0);
  e2e::check_eq(webkit_web_view_get_uri(w.view), second,
                "Alt+Right at the end of the history stays");
  e2e::check(page_log(w).find("arrowright") == std::string::npos,
             "the page did not hear Alt+Right (" + page_log(w) + ")");
}

void scenario_page_keeps(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve_pages(server);
  if (!open_page(w, server))
    return;
  DialogWatch watch;
  watch.main_window = w.window;
  watch.source = g_timeout_add(50, watch_dialog, &watch);
  e2e::eval(w.view, "window.__keep = ['ctrl+f', 'f5', 'ctrl+r', 'ctrl+p']; true");
  for (const char *keys : {"ctrl+f", "F5", "ctrl+r", "ctrl+p"}) {
    e2e::eval(w.view, "window.__log.length = 0; true");
    const std::string name = keys;
    press_keys(keys);
    const std::string lower = g_ascii_strdown(keys, -1);
    e2e::check(e2e::wait_until(
                   [&] { return page_log(w).find(lower + " (kept)") != std::string::npos; }, 10),
               name + ": the page has it and keeps it");
    e2e::pump(1.0);
    e2e::check(!bar_open(w), name + ": no find bar");
    e2e::check(requests_for(server, "/").size() == 1, name + ": no reload");
    e2e::check(watch.seen == 0, name + ": no print dialog");
  }
  // Once the page lets them go, they work.
  e2e::eval(w.view, "window.__keep = []; true");
  press_keys("ctrl+f");
  e2e::check(e2e::wait_until([&] { return bar_open(w); }, 10),
             "Ctrl+F the page lets go opens the find bar");
  g_source_remove(watch.source);
}

} // namespace

int main(int argc, char **argv) {
  const std::map<std::string, std::function<void(e2e::Window &)>> scenarios{
      {"find", scenario_find},
      {"print", scenario_print},
      {"reload", scenario_reload},
      {"history", scenario_history},
      {"page_keeps", scenario_page_keeps},
  };
  const auto it = argc == 2 ? scenarios.find(argv[1]) : scenarios.end();
  if (it == scenarios.end()) {
    std::fprintf(stderr, "usage: keys_test find|print|reload|history|page_keeps\n");
    return 2;
  }
  TempProfile profile;
  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    it->second(w);
  });
}
