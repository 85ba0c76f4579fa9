// The shell's own UI for a keyboard alone and for a screen reader, in a real
// window with an accessibility bus of its own (with-a11y-bus.sh). What a
// screen reader gets is read back through that bus by atspi_probe, a process
// of its own, while the shell goes on answering. Usage: a11y_test <scenario>.
#include "support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace hosting;

namespace {

// Three controls of the page.
const char *const form_page = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Form</title></head>
<body><h1>Form</h1>
<input id="first" aria-label="First"> <button id="middle">Middle</button>
<input id="last" aria-label="Last">
</body></html>)html";

bool open_page(e2e::Window &w, e2e::LoopbackServer &server, const std::string &path = "/") {
  webkit_web_view_load_uri(w.view, server.url(path).c_str());
  const bool loaded = e2e::wait_for_page(w.view, server.url(path), 30);
  e2e::check(loaded, "precondition: the test page loads");
  return loaded && activate(w.window, w.view);
}

std::string active_element(e2e::Window &w) {
  return e2e::eval(w.view, "document.hasFocus() && document.activeElement ?"
                           " document.activeElement.id || document.activeElement.tagName : ''");
}

std::string profile_dir() { return g_getenv("E2E_PROFILE_DIR"); }

// Downloads go to a folder of the test's profile, never the user's.
std::string configure_downloads() {
  const std::string folder = profile_dir() + "/Downloads";
  const std::string config = profile_dir() + "/XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  g_file_set_contents((config + "/user-dirs.dirs").c_str(),
                      ("XDG_DOWNLOAD_DIR=\"" + folder + "\"\n").c_str(), -1, nullptr);
  return folder;
}

// A log-in form: a name and a password.
const char *const login_page = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Log in</title></head>
<body><h1>Log in</h1>
<input id="user" aria-label="User name"> <input id="secret" type="password" aria-label="Password">
</body></html>)html";

void serve(e2e::LoopbackServer &server) {
  server.route("/", {200, "text/html", form_page, {}});
  server.route("/login", {200, "text/html", login_page, {}});
  server.route("/notes.txt", {200,
                              "text/plain",
                              "meeting notes\n",
                              {{"Content-Disposition", "attachment; filename=\"notes.txt\""}}});
}

// A screen reader's events of this process, recorded by atspi_probe.
struct Events {
  Process probe{{A11Y_PROBE, "events", std::to_string(getpid())}};
  bool ready() { return probe.wait_for_output("listening\n", 30); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    gchar **split = g_strsplit(probe.output().c_str(), "\n", -1);
    for (gchar **l = split; *l; ++l)
      if (**l)
        out.emplace_back(*l);
    g_strfreev(split);
    return out;
  }
  // Whether a line starting with `prefix` and holding `part` has come.
  bool seen(const std::string &prefix, const std::string &part = "") const {
    for (const auto &l : lines())
      if (l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos)
        return true;
    return false;
  }
};

// The fields of an event line: event|role|name|detail.
std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  gchar **split = g_strsplit(line.c_str(), "|", 4);
  for (gchar **f = split; *f; ++f)
    out.emplace_back(*f);
  g_strfreev(split);
  out.resize(4);
  return out;
}

// Whether an AT-SPI role read back is `meaning`: the names of some roles
// changed between AT-SPI releases (a push button became a "button"), and a
// screen reader acts on the role, not on its spelling.
bool role_is(const std::string &role, const std::string &meaning) {
  const auto canonical = [](const std::string &r) -> std::string {
    return r == "push button" ? "button" : r;
  };
  return canonical(role) == canonical(meaning);
}

// The fields of each line of atspi_probe's tree: role|name|description|states.
std::vector<std::vector<std::string>> tree_rows(const std::string &tree) {
  std::vector<std::vector<std::string>> rows;
  gchar **split = g_strsplit(tree.c_str(), "\n", -1);
  for (gchar **l = split; *l; ++l)
    if (**l)
      rows.push_back(fields(*l));
  g_strfreev(split);
  return rows;
}

// The GTK widget with the keyboard focus is one the user can see: the view
// itself or a shown shell widget with a size, never a hidden part of the view.
bool focus_in_sight(e2e::Window &w) {
  GtkWidget *focus = gtk_window_get_focus(w.window);
  if (!focus || !gtk_widget_get_mapped(focus))
    return false;
  if (focus == GTK_WIDGET(w.view.get()))
    return true;
  return !gtk_widget_is_ancestor(focus, GTK_WIDGET(w.view.get())) &&
         gtk_widget_get_width(focus) > 0 && gtk_widget_get_height(focus) > 0;
}

std::string field_value(e2e::Window &w, const char *id) {
  return e2e::eval(w.view, std::string("document.getElementById('") + id + "').value");
}

bool focus_field(e2e::Window &w, const char *id) {
  e2e::eval(w.view, std::string("document.getElementById('") + id + "').focus(); true");
  return e2e::wait_until([&] { return active_element(w) == std::string("\"") + id + "\""; }, 10);
}

std::string focus_name(e2e::Window &w) {
  GtkWidget *focus = gtk_window_get_focus(w.window);
  if (!focus)
    return "none";
  std::string out = G_OBJECT_TYPE_NAME(focus);
  for (GtkWidget *p = gtk_widget_get_parent(focus); p; p = gtk_widget_get_parent(p))
    out += std::string("<") + gtk_widget_get_name(p);
  return out;
}

GtkWidget *named(e2e::Window &w, const char *name) {
  return e2e::find_named(gtk_widget_get_parent(GTK_WIDGET(w.view.get())), name);
}

// Opens the find bar and searches for a text the page does not have, so its
// count reads "No matches".
void open_find_bar_without_matches(e2e::Window &w) {
  press_keys("ctrl+f");
  GtkWidget *count = named(w, "morvane-find-count");
  press_keys("k");
  e2e::check(e2e::wait_until(
                 [&] {
                   return count &&
                          std::string(gtk_label_get_text(GTK_LABEL(count))) == "No matches";
                 },
                 20),
             "precondition: the find bar is open and counts");
}

// Rests the pointer over the middle of `widget`: over the downloads panel, it
// keeps the panel from folding to its button while the scenario reads it.
bool rest_pointer_on(e2e::Window &w, GtkWidget *widget) {
  graphene_point_t in{}, out{};
  in.x = float(gtk_widget_get_width(widget)) / 2;
  in.y = float(gtk_widget_get_height(widget)) / 2;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(w.window), &in, &out))
    return false;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(w.window), &sx, &sy);
  return move_pointer(w.window, Pixel{int(out.x + sx), int(out.y + sy)});
}

bool focus_within(e2e::Window &w, GtkWidget *widget) {
  GtkWidget *focus = gtk_window_get_focus(w.window);
  return widget && focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

// Tab from the page's last control and Shift+Tab from its first: the keyboard
// goes round into the page (nothing of the shell's shown), or on to the find
// bar when it is open; typing then reaches a field, and no focus event names
// a nameless object of the shell's.
void scenario_tab(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  Events events;
  e2e::check(events.ready(), "precondition: the screen reader's events are recorded");
  if (!open_page(w, server))
    return;

  const struct {
    const char *from;
    const char *keys;
    const char *to;
  } rounds[] = {{"last", "Tab", "first"}, {"first", "shift+Tab", "last"}};
  for (const auto &r : rounds) {
    e2e::check(focus_field(w, r.from), std::string("precondition: the focus in #") + r.from);
    e2e::eval(w.view, std::string("document.getElementById('") + r.to + "').value = ''; true");
    press_keys(r.keys);
    e2e::check(
        e2e::wait_until([&] { return active_element(w) == std::string("\"") + r.to + "\""; }, 10),
        std::string(r.keys) + " from #" + r.from + " goes round to #" + r.to + " (" +
            active_element(w) + ", GTK focus " +
            G_OBJECT_TYPE_NAME(gtk_window_get_focus(w.window)) + ")");
    e2e::check(focus_in_sight(w), std::string(r.keys) + ": the GTK focus is in sight");
    press_keys("k");
    e2e::check(e2e::wait_until([&] { return field_value(w, r.to) == "\"k\""; }, 10),
               std::string("typing after ") + r.keys + " reaches #" + r.to);
  }

  // With the find bar open, Tab from the page's last control goes to it.
  press_keys("ctrl+f");
  GtkWidget *bar = named(w, "morvane-find-bar");
  GtkWidget *entry = named(w, "morvane-find-entry");
  e2e::check(e2e::wait_until([&] { return bar && gtk_widget_get_mapped(bar); }, 10),
             "precondition: Ctrl+F opens the find bar");
  gtk_widget_grab_focus(GTK_WIDGET(w.view.get()));
  e2e::check(focus_field(w, "last"), "precondition: the focus back in #last");
  press_keys("Tab");
  e2e::check(e2e::wait_until([&] { return focus_within(w, bar); }, 10),
             "Tab from the page's last control goes to the shown find bar");
  e2e::check(focus_in_sight(w), "the focus is in sight");
  gtk_editable_set_text(GTK_EDITABLE(entry), "");
  // Typing, then Shift+Tab out of the bar's field at once, as a quick hand
  // does: the keyboard comes back into the page's last control and stays
  // there once the bar has searched for what was typed (the page's fields
  // hold a "k" each, which the search finds).
  run_tool({"xdotool", "key", "--clearmodifiers", "k", "shift+Tab"});
  e2e::check(
      e2e::wait_until(
          [&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(entry))) == "k"; }, 10),
      "typing reaches the find bar's field (text \"" +
          std::string(gtk_editable_get_text(GTK_EDITABLE(entry))) + "\")");
  e2e::check(e2e::wait_until([&] { return active_element(w) == "\"last\""; }, 10),
             "Shift+Tab from the find bar's field goes to the page's last control");
  GtkWidget *count = named(w, "morvane-find-count");
  e2e::check(
      e2e::wait_until(
          [&] { return std::string(gtk_label_get_text(GTK_LABEL(count))) == "2 matches"; }, 10),
      "precondition: the bar has counted the typed text's matches");
  e2e::check_eq(active_element(w), "\"last\"",
                "the bar's search does not take the page's focus from its last control");

  // The shell's own recovery page (a refused connection): Tab from its one
  // control, Retry, comes round to it. The find bar is closed first.
  gtk_widget_grab_focus(entry);
  press_keys("Escape");
  e2e::check(e2e::wait_until([&] { return !gtk_widget_get_mapped(bar); }, 10),
             "precondition: Escape closes the find bar");
  std::string closed_url;
  {
    e2e::LoopbackServer gone;
    closed_url = gone.url("/");
  }
  webkit_web_view_load_uri(w.view, closed_url.c_str());
  // The page tries the address again by itself (after 3 s, then longer),
  // each time as a new document that has lost the focus: a round that such
  // a retry cut through is run again on the new page. The page marks the
  // Tab's release, which comes to it once the engine and the shell have
  // done with the press.
  bool shown = false, focused = false, came_round = false, one_document = false;
  std::string where;
  for (int round = 0; round < 4 && !one_document; ++round) {
    shown = e2e::wait_until(
        [&] { return e2e::eval(w.view, "!!document.getElementById('retry')") == "true"; }, 30);
    e2e::eval(w.view, "window.tabReleased = false; addEventListener('keyup', e => {"
                      " if (e.key === 'Tab') window.tabReleased = true; }); true");
    gtk_widget_grab_focus(GTK_WIDGET(w.view.get()));
    focused = focus_field(w, "retry");
    press_keys("Tab");
    came_round = e2e::wait_until(
        [&] {
          return e2e::eval(w.view, "window.tabReleased") == "true" &&
                 active_element(w) == "\"retry\"" && focus_in_sight(w);
        },
        10);
    where = active_element(w) + ", " + focus_name(w);
    one_document = e2e::eval(w.view, "typeof window.tabReleased") == "\"boolean\"";
  }
  e2e::check(shown && focused && one_document,
             "precondition: the recovery page shows, with the focus on Retry, for a whole round");
  e2e::check(came_round, "Tab on the recovery page comes round to Retry (" + where + ")");

  // Every focus the screen reader heard of is named: none went to a hidden,
  // nameless part of the view.
  e2e::pump(0.5);
  bool named_all = true;
  std::string bad;
  for (const auto &line : events.lines()) {
    const auto f = fields(line);
    if (f[0] != "object:state-changed:focused" || f[3] != "1")
      continue;
    if (f[2].empty() && f[1] != "filler" && f[1] != "panel") {
      named_all = false;
      bad += line + "; ";
    }
  }
  e2e::check(named_all, "no focus event for a nameless object: " + bad);
}

// F6 goes from the page to the permission bar, the downloads panel and back;
// Enter on their buttons works.
void scenario_f6(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  if (!open_page(w, server))
    return;
  e2e::eval(w.view, "navigator.geolocation.getCurrentPosition(() => window.answer = 'position',"
                    " e => window.answer = e.code); true");
  e2e::click_link(w.view, "/notes.txt");
  GtkWidget *bar = nullptr, *panel = nullptr;
  e2e::check(e2e::wait_until(
                 [&] {
                   bar = named(w, "morvane-permission-prompts");
                   panel = named(w, "morvane-downloads");
                   GtkWidget *open = panel ? e2e::find_named(panel, "open") : nullptr;
                   return bar && gtk_widget_get_mapped(bar) && open && gtk_widget_get_mapped(open);
                 },
                 30),
             "precondition: the permission bar and the panel with a saved download show");
  e2e::check(rest_pointer_on(w, panel), "precondition: the pointer rests over the panel");
  e2e::check(focus_field(w, "first") && gtk_widget_has_focus(GTK_WIDGET(w.view.get())),
             "precondition: the focus in the page, neither bar took it");

  const struct {
    const char *keys;
    const char *where;
    std::function<bool()> there;
  } steps[] = {
      {"F6", "the permission bar's Allow",
       [&] { return focus_within(w, e2e::find_named(bar, "morvane-permission-allow")); }},
      {"F6", "the panel's close button",
       [&] { return focus_within(w, e2e::find_named(panel, "close")); }},
      {"F6", "the page", [&] { return gtk_widget_has_focus(GTK_WIDGET(w.view.get())); }},
      {"shift+F6", "the panel's close button",
       [&] { return focus_within(w, e2e::find_named(panel, "close")); }},
      {"shift+F6", "the permission bar's Allow",
       [&] { return focus_within(w, e2e::find_named(bar, "morvane-permission-allow")); }},
  };
  for (const auto &step : steps) {
    press_keys(step.keys);
    e2e::check(e2e::wait_until(step.there, 10), std::string(step.keys) + " goes to " + step.where);
  }
  // Tab to Deny, Enter: the page is refused and the keyboard is back in it.
  press_keys("Tab");
  e2e::check(
      e2e::wait_until(
          [&] { return focus_within(w, e2e::find_named(bar, "morvane-permission-deny")); }, 10),
      "Tab goes on to Deny");
  press_keys("Return");
  e2e::check(e2e::wait_until([&] { return e2e::eval(w.view, "window.answer") == "1"; }, 10),
             "Enter on Deny refuses the page's request");
  e2e::check(e2e::wait_until(
                 [&] {
                   return !named(w, "morvane-permission-prompts") &&
                          gtk_widget_has_focus(GTK_WIDGET(w.view.get()));
                 },
                 10),
             "the bar goes and the page has the keyboard back");
  // The panel: F6 to its close button, Tab to Open... Space on close hides it.
  press_keys("F6");
  e2e::check(e2e::wait_until([&] { return focus_within(w, e2e::find_named(panel, "close")); }, 10),
             "with the bar gone, F6 goes to the panel");
  press_keys("space");
  e2e::check(e2e::wait_until(
                 [&] {
                   return !gtk_widget_get_visible(panel) &&
                          gtk_widget_has_focus(GTK_WIDGET(w.view.get()));
                 },
                 10),
             "Space on the close button hides the panel and the page has the keyboard back");
  press_keys("k");
  e2e::check(e2e::wait_until([&] { return field_value(w, "first") == "\"k\""; }, 10),
             "typing reaches the page's field again");
}

// What a screen reader reads of the shell's widgets, through the
// accessibility bus: roles and names, with the permission bar, a saved
// download and the find bar shown. (GTK 4.8 sends no event on the bus when a
// widget appears or a label changes, so the announcements are not read back
// here; see the README.)
void scenario_screen_reader(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  if (!open_page(w, server))
    return;
  e2e::eval(w.view, "navigator.geolocation.getCurrentPosition(() => window.answer = 'position',"
                    " e => window.answer = e.code); true");
  e2e::click_link(w.view, "/notes.txt");
  e2e::check(e2e::wait_until(
                 [&] {
                   GtkWidget *bar = named(w, "morvane-permission-prompts");
                   GtkWidget *panel = named(w, "morvane-downloads");
                   GtkWidget *open = panel ? e2e::find_named(panel, "open") : nullptr;
                   return bar && gtk_widget_get_mapped(bar) && open && gtk_widget_get_mapped(open);
                 },
                 30),
             "precondition: the permission bar and a saved download show");
  e2e::check(rest_pointer_on(w, named(w, "morvane-downloads")),
             "precondition: the pointer rests over the panel");
  open_find_bar_without_matches(w);
  e2e::pump(0.5);

  const auto tree = run_tool({A11Y_PROBE, "tree", std::to_string(getpid())});
  e2e::check(tree.status == 0, "the shell's tree is read through the accessibility bus");
  // The status lines: a status on GTK 4.8, a label from GTK 4.14 on, which
  // keeps a status nameless (announce.hpp).
  const char *status = gtk_get_minor_version() >= 14 ? "label" : "status bar";
  const struct {
    const char *role;
    const char *name;
  } expected[] = {
      {"frame", "Morvane CRM"},     {"alert", "127.0.0.1:"},      {"button", "Allow"},
      {"button", "Deny"},           {"button", "Close"},          {"button", "Close downloads"},
      {"button", "Open"},           {"button", "Show in Folder"}, {status, "Saved"},
      {"button", "Previous match"}, {"button", "Next match"},     {"button", "Close find bar"},
      {status, "No matches"},
  };
  const auto rows = tree_rows(tree.out);
  for (const auto &row : expected) {
    bool found = false;
    for (const auto &f : rows)
      found = found || (role_is(f[0], row.role) && f[1].find(row.name) != std::string::npos);
    e2e::check(found, std::string("a ") + row.role + " named \"" + row.name + "\"");
  }
  // The downloads list's scroll bars are GTK's own, named by it. The view is
  // named by its page's title ("Form").
  std::string class_named;
  for (const auto &f : rows) {
    const bool class_name = f[1].rfind("Gtk", 0) == 0 || f[1].rfind("WebKit", 0) == 0;
    if (class_name && f[0] != "scroll bar" && f[1] != "GtkRange")
      class_named += f[0] + "|" + f[1] + "; ";
  }
  e2e::check(class_named.empty(), "nothing is named after a GTK or WebKit class: " + class_named);
  std::printf("%s", tree.out.c_str());
}

// The downloads panel folded to its button, as a screen reader reads it: a
// push button named "Downloads", the panel's own buttons gone from the tree.
void scenario_folded_downloads(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  if (!open_page(w, server))
    return;
  // The pointer away from the panel's corner, so that it folds.
  e2e::check(activate(w.window, w.view) &&
                 move_pointer(w.window, window_pixel(w.window, w.view, 10, 10)),
             "precondition: the window is active, the pointer over the page's top left");
  e2e::click_link(w.view, "/notes.txt");
  e2e::check(e2e::wait_until(
                 [&] {
                   GtkWidget *panel = named(w, "morvane-downloads");
                   GtkWidget *button = named(w, "morvane-downloads-button");
                   return panel && !gtk_widget_get_visible(panel) && button &&
                          gtk_widget_get_mapped(button);
                 },
                 40),
             "precondition: the saved download's panel folds to its button");
  // The bus follows the widgets a little later: the tree is read until it
  // shows the fold, or the deadline passes and the checks below say what it
  // showed.
  bool read = false, button = false, panel_buttons = false;
  std::string tree_out;
  e2e::wait_until(
      [&] {
        const auto tree = run_tool({A11Y_PROBE, "tree", std::to_string(getpid())});
        read = tree.status == 0;
        tree_out = tree.out;
        button = panel_buttons = false;
        gchar **split = g_strsplit(tree.out.c_str(), "\n", -1);
        for (gchar **l = split; *l; ++l) {
          const auto f = fields(*l);
          button = button || (role_is(f[0], "button") && f[1] == "Downloads");
          panel_buttons = panel_buttons || (role_is(f[0], "button") &&
                                            (f[1] == "Close downloads" || f[1] == "Open"));
        }
        g_strfreev(split);
        return read && button && !panel_buttons;
      },
      10);
  e2e::check(read, "the shell's tree is read through the accessibility bus");
  e2e::check(button, "a push button named \"Downloads\"");
  e2e::check(!panel_buttons, "the folded panel's buttons are not read");
  if (!button || panel_buttons)
    std::printf("%s", tree_out.c_str());
}

// A page that asks before leaving once its first field holds text.
const char *const draft_page = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Draft</title></head>
<body><input id="first" aria-label="First"> <input id="last" aria-label="Last">
<script>
addEventListener('beforeunload', function (e) {
  if (document.getElementById('first').value) { e.preventDefault(); e.returnValue = 'unsaved'; }
});
</script></body></html>)html";

// Counts the presses of the keys a scenario sends (modifiers left out),
// heard on the window before anything handles them: once the count has
// moved, the press has been handled.
class KeyPresses {
public:
  explicit KeyPresses(GtkWindow *window) {
    GtkEventController *keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey *, guint keyval, guint, GdkModifierType,
                                    gpointer count) -> gboolean {
                       switch (keyval) {
                       case GDK_KEY_Tab:
                       case GDK_KEY_ISO_Left_Tab:
                       case GDK_KEY_F6:
                       case GDK_KEY_f:
                       case GDK_KEY_F:
                         ++*static_cast<int *>(count);
                         break;
                       default:
                         break;
                       }
                       return FALSE;
                     }),
                     &count_);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
  }
  // Presses `keys` and waits until the window has handled the press.
  bool press(const std::string &keys) {
    const int before = count_;
    return press_keys(keys) && e2e::wait_until([&] { return count_ > before; }, 10);
  }

private:
  int count_ = 0;
};

// The leave confirmation (F5 on a page with typed text) is a modal dialog:
// Tab moves only between its buttons, F6 and Ctrl+F leave the keyboard in
// it, a screen reader reads it as a dialog named by its question with
// buttons named by their words, and it goes with its page.
void scenario_leave_confirmation(e2e::Window &w) {
  e2e::LoopbackServer server;
  server.route("/draft", {200, "text/html", draft_page, {}});
  if (!open_page(w, server, "/draft"))
    return;
  e2e::check(focus_field(w, "first"), "precondition: the focus in #first");
  press_keys("k");
  e2e::check(e2e::wait_until([&] { return field_value(w, "first") == "\"k\""; }, 10),
             "precondition: text is typed in the page");
  press_keys("F5");
  GtkWidget *card = nullptr;
  e2e::check(e2e::wait_until(
                 [&] {
                   card = named(w, "morvane-leave-confirmation");
                   return card && gtk_widget_get_mapped(card);
                 },
                 15),
             "precondition: F5 shows the leave confirmation");
  if (!card)
    return;
  GtkWidget *stay = e2e::find_named(card, "stay");
  GtkWidget *leave = e2e::find_named(card, "leave");
  e2e::check(e2e::wait_until([&] { return focus_within(w, stay); }, 10), "Stay has the keyboard");

  KeyPresses keys(w.window);
  const struct {
    const char *keys;
    const char *where;
    GtkWidget *to;
  } steps[] = {
      {"Tab", "Leave", leave},
      {"Tab", "Stay, round within the card", stay},
      {"shift+Tab", "Leave", leave},
      {"F6", "Leave still", leave},
      {"shift+F6", "Leave still", leave},
      {"ctrl+f", "Leave still", leave},
      {"Tab", "Stay", stay},
  };
  for (const auto &step : steps) {
    e2e::check(keys.press(step.keys), std::string("precondition: ") + step.keys + " is handled");
    e2e::check(focus_within(w, step.to), std::string(step.keys) + " leaves the keyboard on " +
                                             step.where + " (focus " + focus_name(w) + ")");
  }
  GtkWidget *bar = named(w, "morvane-find-bar");
  e2e::check(!bar || !gtk_widget_get_mapped(bar), "Ctrl+F opens no find bar over the card");

  const auto tree = run_tool({A11Y_PROBE, "tree", std::to_string(getpid())});
  e2e::check(tree.status == 0, "the shell's tree is read through the accessibility bus");
  bool dialog = false, stay_named = false, leave_named = false;
  std::string buttons;
  for (const auto &f : tree_rows(tree.out)) {
    dialog = dialog || (f[0] == "dialog" && f[1] == "Leave this page?" &&
                        f[2].find("Morvane CRM") != std::string::npos);
    if (role_is(f[0], "button"))
      buttons += "\"" + f[1] + "\" ";
    stay_named = stay_named || (role_is(f[0], "button") && f[1] == "Stay");
    leave_named = leave_named || (role_is(f[0], "button") && f[1] == "Leave");
  }
  e2e::check(dialog, "a dialog named \"Leave this page?\", described by its message");
  e2e::check(stay_named && leave_named,
             "its buttons are named \"Stay\" and \"Leave\" (buttons: " + buttons + ")");

  // The page's process ends: the card goes with it, and the view can take
  // the keyboard again.
  webkit_web_view_terminate_web_process(w.view);
  e2e::check(e2e::wait_until([&] { return named(w, "morvane-leave-confirmation") == nullptr; }, 10),
             "the confirmation goes with its page");
  e2e::check(gtk_widget_grab_focus(GTK_WIDGET(w.view.get())), "the view takes the keyboard again");
}

// A password typed into the page never reaches the accessibility bus: no
// event of the shell's process, text changes included, carries it, in one
// piece or in the pieces a text widget would insert it in, and no widget of
// the window holds it (the engine hands every key to a hidden text view of
// its own, which would keep the text and send it once on the bus).
void scenario_typed_secret(e2e::Window &w) {
  const std::string secret = "Hunter2secret";
  e2e::LoopbackServer server;
  serve(server);
  Events events;
  e2e::check(events.ready(), "precondition: the screen reader's events are recorded");
  if (!open_page(w, server, "/login"))
    return;
  e2e::check(focus_field(w, "secret") && gtk_widget_has_focus(GTK_WIDGET(w.view.get())),
             "precondition: the focus in the password field");
  // A screen reader reads the window's tree as it starts, which brings every
  // widget in it onto the bus.
  e2e::check(run_tool({A11Y_PROBE, "tree", std::to_string(getpid())}).status == 0,
             "precondition: the shell's tree is read through the accessibility bus");
  run_tool({"xdotool", "type", "--delay", "40", secret});
  e2e::check(e2e::wait_until([&] { return field_value(w, "secret") == "\"" + secret + "\""; }, 20),
             "precondition: the password is typed into the field (" + field_value(w, "secret") +
                 ")");
  // The engine's editing commands, read from the same hidden text view, still
  // work.
  press_keys("BackSpace");
  e2e::check(
      e2e::wait_until(
          [&] { return field_value(w, "secret") == "\"" + secret.substr(0, 12) + "\""; }, 20),
      "Backspace still deletes in the page's field");
  // A focus event after the typing: once it has come, so has every event
  // the typing caused (the bus keeps one sender's messages in order).
  press_keys("ctrl+f");
  e2e::check(e2e::wait_until(
                 [&] { return events.seen("object:state-changed:focused", "Find in page"); }, 20),
             "precondition: the events after the typing have come");

  std::string leaked, inserted;
  std::size_t text_events = 0;
  for (const auto &line : events.lines()) {
    if (line.find(secret) != std::string::npos)
      leaked += line + "; ";
    const auto f = fields(line);
    if (f[0].rfind("object:text-changed:insert", 0) == 0) {
      ++text_events;
      inserted += f[3];
    }
  }
  std::printf("%zu events, %zu text insertions: \"%s\"\n", events.lines().size(), text_events,
              inserted.c_str());
  e2e::check(leaked.empty(), "no event carries the typed password: " + leaked);
  // Nor does any widget of the window hold it, where a toolkit that brings
  // that widget onto the bus would send it: a widget holding text sends every
  // change to it once a screen reader has come across it.
  std::string holders;
  e2e::find_widget(GTK_WIDGET(w.window), [&](GtkWidget *widget) {
    std::string text;
    if (GTK_IS_TEXT_VIEW(widget)) {
      GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
      GtkTextIter start, end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      gchar *all = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
      text = all;
      g_free(all);
    } else if (GTK_IS_EDITABLE(widget)) {
      text = gtk_editable_get_text(GTK_EDITABLE(widget));
    } else if (GTK_IS_LABEL(widget)) {
      text = gtk_label_get_text(GTK_LABEL(widget));
    }
    if (text.find("Hunter") != std::string::npos)
      holders += std::string(G_OBJECT_TYPE_NAME(widget)) + " \"" + text + "\"; ";
    return false;
  });
  e2e::check(holders.empty(), "no widget of the shell's holds the typed password: " + holders);
  e2e::check(inserted.find(secret) == std::string::npos &&
                 inserted.find("Hunter") == std::string::npos,
             "no text-changed events spell the typed password out: \"" + inserted + "\"");
}

// A plain-http server on 127.0.0.1 whose /big.bin is an attachment of
// `chunks` pieces of 16 kB, one sent every `period_ms`; / is a page.
class TrickleServer {
public:
  TrickleServer(int chunks, int period_ms) : chunks_(chunks), period_ms_(period_ms) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList *uris = soup_server_get_uris(server_);
    port_ = uris ? g_uri_get_port(static_cast<GUri *>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~TrickleServer() {
    for (guint source : sources_)
      g_source_remove(source);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  struct Sending {
    TrickleServer *server;
    SoupServerMessage *message;
    int left;
  };
  static void handle(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                     gpointer data) {
    auto *self = static_cast<TrickleServer *>(data);
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
    if (g_strcmp0(path, "/big.bin") != 0) {
      const char *page = "<!DOCTYPE html><title>Files</title><p>Files</p>";
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page,
                                       strlen(page));
      soup_server_message_set_status(message, 200, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
    soup_message_headers_append(headers, "Content-Disposition", "attachment; filename=big.bin");
    soup_message_headers_set_content_length(headers, goffset(self->chunks_) * chunk_size);
    soup_server_message_pause(message);
    auto *sending = new Sending{self, message, self->chunks_};
    self->sources_.push_back(g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(self->period_ms_),
        +[](gpointer piece_data) -> gboolean {
          auto *s = static_cast<Sending *>(piece_data);
          SoupMessageBody *body = soup_server_message_get_response_body(s->message);
          const std::string piece(chunk_size, 'x');
          soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
          if (--s->left == 0)
            soup_message_body_complete(body);
          soup_server_message_unpause(s->message);
          return s->left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        sending, +[](gpointer done) { delete static_cast<Sending *>(done); }));
  }
  static constexpr std::size_t chunk_size = 16 * 1024;
  SoupServer *server_ = nullptr;
  int port_ = 0;
  int chunks_, period_ms_;
  std::vector<guint> sources_;
};

// A download running for six seconds, its row read by a screen reader as it
// runs: the row's status is told at the start and the end, and its progress
// at most every few seconds, never with each piece of data (about eight a
// second here); its figures can be read in the row at any time.
void scenario_download_progress(e2e::Window &w) {
  constexpr int chunks = 48, period_ms = 125; // 768 kB over six seconds
  TrickleServer server(chunks, period_ms);
  Events events;
  e2e::check(events.ready(), "precondition: the screen reader's events are recorded");
  webkit_web_view_load_uri(w.view, server.url("/").c_str());
  if (!e2e::wait_for_page(w.view, server.url("/"), 30) || !activate(w.window, w.view)) {
    e2e::check(false, "precondition failed: the page loads in the active window");
    return;
  }
  e2e::click_link(w.view, "/big.bin");
  GtkWidget *status = nullptr;
  e2e::check(e2e::wait_until(
                 [&] {
                   GtkWidget *panel = named(w, "morvane-downloads");
                   status = panel ? e2e::find_named(panel, "status") : nullptr;
                   return status && gtk_widget_get_mapped(status);
                 },
                 20),
             "precondition: the download's row shows");
  // The screen reader comes across the row as the download runs.
  const double started = double(g_get_monotonic_time()) / 1e6;
  e2e::check(run_tool({A11Y_PROBE, "tree", std::to_string(getpid())}).status == 0,
             "precondition: the shell's tree is read through the accessibility bus");
  const bool saved = e2e::wait_until(
      [&] { return std::string(gtk_label_get_text(GTK_LABEL(status))) == "Saved"; }, 60);
  const double took = double(g_get_monotonic_time()) / 1e6 - started;
  e2e::check(saved, "precondition: the download is saved");
  press_keys("ctrl+f");
  e2e::check(e2e::wait_until(
                 [&] { return events.seen("object:state-changed:focused", "Find in page"); }, 20),
             "precondition: the events after the download have come");

  // What the screen reader heard of the row: changes of its status's name
  // (GTK 4.8) or announcements (GTK 4.14 and later, which the window makes),
  // and changes of any object's value, whatever its role: a bar that moves
  // with each piece of data keeps a screen reader talking whether it reads
  // as a progress bar or as something else.
  std::vector<std::string> heard;
  for (const auto &line : events.lines()) {
    const auto f = fields(line);
    if ((f[0] == "object:property-change:accessible-name" && f[1] == "status bar") ||
        (f[0] == "object:announcement" && f[3].find("big.bin") != std::string::npos) ||
        f[0] == "object:property-change:accessible-value")
      heard.push_back(line);
  }
  for (const auto &line : heard)
    std::printf("heard: %s\n", line.c_str());
  // The start came before the screen reader looked; two changes at the end
  // (the status, then what is said of it), and the progress once every five
  // seconds of the row's time, which began a little before `took`.
  const std::size_t allowed = 2 + std::size_t(took / 5.0) + 2;
  e2e::check(heard.size() <= allowed, "the row's changes told over " + std::to_string(took) +
                                          " s: " + std::to_string(heard.size()) + ", at most " +
                                          std::to_string(allowed));
  e2e::check(!heard.empty() && heard.back().find("Saved") != std::string::npos,
             "the end is told: big.bin saved");
}

// What the scenario could not look for on this release, and why (a skip),
// or empty.
std::string skipped_reason;

// What screen readers are told as the shell's widgets appear and change,
// heard by a screen reader that has not read the window's tree first: the
// permission prompt as it shows and the find bar's count. GTK 4.14 and later
// send announcements (object:announcement, the text as the event's detail).
// GTK 4.8 has none: the shell changes the widget's accessible name instead,
// which GTK 4.8 sends only for a widget a screen reader has already read
// (a11y.download_progress hears those).
void scenario_announcements(e2e::Window &w) {
  e2e::LoopbackServer server;
  serve(server);
  Events events;
  e2e::check(events.ready(), "precondition: the screen reader's events are recorded");
  if (gtk_get_minor_version() < 14) {
    skipped_reason = "GTK " + std::to_string(gtk_get_major_version()) + "." +
                     std::to_string(gtk_get_minor_version()) +
                     " has no announcements (GTK 4.14 brought them)";
    return;
  }
  if (!open_page(w, server))
    return;
  e2e::eval(w.view, "navigator.geolocation.getCurrentPosition(() => window.answer = 'position',"
                    " e => window.answer = e.code); true");
  GtkWidget *bar = nullptr;
  e2e::check(e2e::wait_until(
                 [&] {
                   bar = named(w, "morvane-permission-prompts");
                   return bar && gtk_widget_get_mapped(bar);
                 },
                 30),
             "precondition: the permission bar shows");
  open_find_bar_without_matches(w);
  const std::string kind = "object:announcement";
  const struct {
    const char *what;
    const char *text;
  } told[] = {{"the permission prompt", "127.0.0.1:"}, {"the find count", "No matches"}};
  bool all_heard = true;
  for (const auto &t : told) {
    const bool heard = e2e::wait_until(
        [&] {
          for (const auto &line : events.lines()) {
            const auto f = fields(line);
            if (f[0] == kind && f[3].find(t.text) != std::string::npos)
              return true;
          }
          return false;
        },
        20);
    e2e::check(heard, std::string(t.what) + " is announced with \"" + t.text + "\"");
    all_heard = all_heard && heard;
  }
  if (!all_heard)
    for (const auto &line : events.lines())
      std::printf("event: %s\n", line.c_str());
}

// The CRM page (the stand-in's demo) read by a screen reader through the
// window's own tree: the walk from the desktop reaches the window's frame,
// the view named by the page's title and, below it, the page's document with
// its headings and fields. The page's tree is the web process's, which the
// engine hangs under the view through GTK's socket for remote trees (GTK
// 4.14 and later); with GTK 4.8 the walk stops at the view.
void scenario_page_tree(e2e::Window &w) {
  Process standin({MORVANE_TEST_STANDIN, "--port", "0", "--demo"});
  if (!standin.wait_for_output("\n", 20)) {
    e2e::check(false, "precondition failed: the stand-in starts: " + standin.output());
    return;
  }
  const std::string line = standin.output().substr(0, standin.output().find('\n'));
  const std::string prefix = "listening on ";
  e2e::check(line.starts_with(prefix), "precondition: the stand-in says where it listens: " + line);
  const std::string url = line.substr(prefix.size()) + "/";
  webkit_web_view_load_uri(w.view, url.c_str());
  e2e::check(e2e::wait_for_page(w.view, url, 30) && activate(w.window, w.view),
             "precondition: the CRM page shows in the active window");
  e2e::check(e2e::wait_until(
                 [&] { return e2e::eval(w.view, "document.title") == "\"Stand-in CRM\""; }, 10),
             "precondition: the page has its title");

  const bool socket = gtk_get_minor_version() >= 14;
  if (!socket)
    skipped_reason = "the page's own tree is not in the window's with WebKitGTK " +
                     std::to_string(webkit_get_major_version()) + "." +
                     std::to_string(webkit_get_minor_version()) + " on GTK " +
                     std::to_string(gtk_get_major_version()) + "." +
                     std::to_string(gtk_get_minor_version()) +
                     ", which has no socket for another process's tree: the walk stops at the view";
  // The web process publishes its tree once it has laid the page out; a
  // screen reader that walks too soon reads again, as this does.
  std::vector<std::vector<std::string>> rows;
  const auto has = [&](const char *role, const char *name) {
    for (const auto &f : rows)
      if (role_is(f[0], role) && f[1] == name)
        return true;
    return false;
  };
  const auto page_read = [&] {
    const auto tree = run_tool({A11Y_PROBE, "tree", std::to_string(getpid())});
    rows = tree.status == 0 ? tree_rows(tree.out) : decltype(rows){};
    return has("heading", "Contacts") && has("entry", "Title");
  };
  const bool read = e2e::wait_until(page_read, socket ? 30 : 0.1);
  e2e::check(has("frame", "Morvane CRM"), "the walk reaches the window's frame");
  // The view itself, named by what it shows.
  bool view_named = false;
  for (const auto &f : rows)
    view_named = view_named || (f[1] == "Stand-in CRM" && f[0] != "document web" &&
                                f[0] != "document frame" && f[0] != "heading");
  e2e::check(view_named, "the view is named by its page's title, \"Stand-in CRM\"");
  if (!view_named)
    for (const auto &f : rows)
      std::printf("tree: %s|%s\n", f[0].c_str(), f[1].c_str());
  if (!socket) {
    e2e::check(!read, "the page is not in the window's tree on GTK 4.8");
    return;
  }
  bool document = false;
  for (const auto &f : rows)
    document = document || (f[0].rfind("document", 0) == 0 && f[1] == "Stand-in CRM");
  e2e::check(document, "the walk reaches the page's document, \"Stand-in CRM\"");
  e2e::check(has("heading", "Contacts"), "a heading of the page is read: \"Contacts\"");
  e2e::check(has("entry", "Title"), "a field of the page is read: \"Title\"");
  if (!read && view_named)
    for (const auto &f : rows)
      std::printf("tree: %s|%s\n", f[0].c_str(), f[1].c_str());
}

} // namespace

int main(int argc, char **argv) {
  const std::map<std::string, std::function<void(e2e::Window &)>> scenarios{
      {"tab", scenario_tab},
      {"f6", scenario_f6},
      {"screen_reader", scenario_screen_reader},
      {"leave_confirmation", scenario_leave_confirmation},
      {"typed_secret", scenario_typed_secret},
      {"download_progress", scenario_download_progress},
      {"folded_downloads", scenario_folded_downloads},
      {"announcements", scenario_announcements},
      {"page_tree", scenario_page_tree},
  };
  const auto it = argc == 2 ? scenarios.find(argv[1]) : scenarios.end();
  if (it == scenarios.end()) {
    std::fprintf(stderr, "usage: a11y_test "
                         "tab|f6|screen_reader|leave_confirmation|typed_secret|download_progress|"
                         "folded_downloads|announcements|page_tree\n");
    return 2;
  }
  TempProfile profile;
  // Downloads go to the profile, set before the shell reads the folder.
  configure_downloads();
  const int status = e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    it->second(w);
  });
  // What this release cannot give is a skip (77), once the rest has passed.
  if (status == 0 && !skipped_reason.empty()) {
    std::printf("skipped: %s\n", skipped_reason.c_str());
    return 77;
  }
  return status;
}
