// Developer tools stay shut: the keys that open them in browsers, or the
// toolkit's own debugger, open nothing, and the context menu has no inspect
// entry (while the menu itself is still there).
#include "shell/gtk/handover.hpp"
#include "support.hpp"

using namespace hosting;

namespace {

// The shown toplevel windows other than the shell's own, each held by a
// reference of the caller's.
std::vector<GtkWindow *> other_toplevels(GtkWindow *main_window) {
  std::vector<GtkWindow *> out;
  GListModel *list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto *w = static_cast<GtkWindow *>(g_list_model_get_item(list, i));
    if (w != main_window && gtk_widget_get_visible(GTK_WIDGET(w)))
      out.push_back(w);
    else
      g_object_unref(w);
  }
  return out;
}

// Hides whatever else opened, so that the next row starts from one window.
// (Hidden, not closed: the toolkit's debugger does not survive being
// destroyed under its own warning dialog.)
void hide_others(GtkWindow *main_window) {
  for (GtkWindow *w : other_toplevels(main_window)) {
    gtk_widget_set_visible(GTK_WIDGET(w), FALSE);
    g_object_unref(w);
  }
  e2e::pump(0.3);
}

// No inspector is open, attached or as a window of its own.
void check_no_inspector(e2e::Window &w, const std::string &after) {
  WebKitWebInspector *inspector = webkit_web_view_get_inspector(w.view);
  e2e::check(webkit_web_inspector_get_web_view(inspector) == nullptr,
             after + ": no inspector web view");
  e2e::check(!webkit_web_inspector_is_attached(inspector), after + ": no inspector attached");
  // The window's child is the overlay that holds the view; an attached
  // inspector would be packed beside the view as a web view of its own. The
  // shell's own widgets (the find bar, say) float over the view there too.
  // The view made for the hand-over lies beneath the page until it takes
  // over (handover.hpp).
  GtkWidget *holder = gtk_widget_get_parent(GTK_WIDGET(w.view.get()));
  GtkWidget *prepared = GTK_WIDGET(morvane::gtk::prepared_view(w.view));
  bool other_view = false;
  if (holder) {
    for (GtkWidget *c = gtk_widget_get_first_child(holder); c; c = gtk_widget_get_next_sibling(c))
      other_view = other_view ||
                   (c != GTK_WIDGET(w.view.get()) && c != prepared && WEBKIT_IS_WEB_VIEW_BASE(c));
  }
  GtkWidget *first = holder ? gtk_widget_get_first_child(holder) : nullptr;
  e2e::check(holder && gtk_widget_get_parent(holder) == GTK_WIDGET(w.window) &&
                 (first == GTK_WIDGET(w.view.get()) || first == prepared) && !other_view,
             after + ": the window holds no web view beside the page's");
  std::string others;
  for (GtkWindow *other : other_toplevels(w.window)) {
    const char *title = gtk_window_get_title(other);
    others += std::string(" ") + G_OBJECT_TYPE_NAME(other) + " \"" + (title ? title : "") + "\"";
    g_object_unref(other);
  }
  e2e::check(others.empty(), after + ": no other toplevel window" +
                                 (others.empty() ? "" : " (open:" + others + ")"));
}

// How many keydown events the page logged for `key` (lower case) with
// Ctrl and Shift held or not.
std::string keys_seen(e2e::Window &w, const std::string &key, bool ctrl_shift) {
  const std::string mods = ctrl_shift ? "true" : "false";
  return e2e::eval(w.view, "__log.filter(function (e) { return e.type === 'keydown' && "
                           "e.key.toLowerCase() === '" +
                               key + "' && e.ctrl === " + mods + " && e.shift === " + mods +
                               "; }).length");
}

} // namespace

int main() {
  TempProfile profile;
  return e2e::run_scenario([&](e2e::Window &w) {
    // The window's views: the remote page comes in the view of the hand-over.
    const e2e::EveryView watched = record_context_menus();
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    e2e::check(activate(w.window, w.view), "the window is active");

    // Ctrl+Shift+I and Ctrl+Shift+D are also the toolkit's own keys for its
    // interactive debugger.
    const struct {
      const char *keys; // xdotool's name
      const char *key;  // the page's KeyboardEvent.key, lower case
      bool ctrl_shift;
    } rows[] = {
        {"F12", "f12", false},       {"ctrl+shift+c", "c", true}, {"ctrl+shift+j", "j", true},
        {"ctrl+shift+d", "d", true}, {"ctrl+shift+i", "i", true},
    };
    for (const auto &row : rows) {
      const std::string name = row.keys;
      hide_others(w.window);
      activate(w.window, w.view);
      // The keyboard reaches the page right now: a key no one binds.
      e2e::eval(w.view, "__log.length = 0; true");
      press_keys("ctrl+shift+k");
      e2e::wait_until([&] { return keys_seen(w, "k", true) == "1"; }, 3);
      e2e::check_eq(keys_seen(w, "k", true), "1", name + ": the keyboard reaches the page");

      e2e::check(press_keys(row.keys), name + ": pressed");
      e2e::pump(1.5);
      std::printf("%s: the page saw it %s time(s)\n", row.keys,
                  keys_seen(w, row.key, row.ctrl_shift).c_str());
      check_no_inspector(w, name);
    }
    hide_others(w.window);
    activate(w.window, w.view);

    // The context menu on the page's text.
    last_context_menu().shown = false;
    e2e::check(click_element(w.window, w.view, "p", 3), "right click on the page");
    e2e::check(e2e::wait_until([] { return last_context_menu().shown; }, 5),
               "the context menu is shown");
    e2e::check(!last_context_menu().actions.empty(),
               "the context menu has entries (" +
                   std::to_string(last_context_menu().actions.size()) + ")");
    bool inspect = false;
    for (auto action : last_context_menu().actions)
      inspect = inspect || action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
    e2e::check(!inspect, "the context menu has no inspect entry");
    e2e::check(dismiss_context_menu(), "the context menu closes");
    check_no_inspector(w, "after the context menu");
  });
}
