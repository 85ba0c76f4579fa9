// Requests of a page for a new window are refused: window.open gives null,
// links and forms aimed at a new window leave the page where it is, and the
// address they name is never requested. Each way is tried on the app-local
// page and on a remote page, by script and by the user's own clicks.
#include "support.hpp"

#include <functional>

using namespace hosting;

namespace {

struct Case {
  const char *name;
  // Sets the page up to ask for a new window at `url` and starts the request.
  std::function<bool(e2e::Window &, const std::string &url)> start;
  // For window.open: whether the call had a user activation behind it.
  std::optional<bool> open_with_gesture;
  // For the user's own clicks: the page event and the element it must reach.
  const char *event = nullptr;
  const char *element = nullptr;
};

GAction *new_window_action = nullptr; // from the last context menu shown

// Remembers the context menu's "Open Link in New Window" entry; the menu is
// shown as usual.
gboolean on_context_menu(WebKitWebView *, WebKitContextMenu *menu, WebKitHitTestResult *,
                         gpointer) {
  g_clear_object(&new_window_action);
  for (GList *l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto *item = static_cast<WebKitContextMenuItem *>(l->data);
    if (webkit_context_menu_item_get_stock_action(item) ==
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) {
      new_window_action = G_ACTION(g_object_ref(webkit_context_menu_item_get_gaction(item)));
    }
  }
  return FALSE;
}

bool set_attribute(e2e::Window &w, const char *id, const char *attribute, const std::string &v) {
  return e2e::eval(w.view, std::string("document.getElementById('") + id + "').setAttribute('" +
                               attribute + "', " + js_string(v) + "); true") == "true";
}

const std::vector<Case> page_requests = {
    {"window.open from a timer, no user activation",
     [](e2e::Window &w, const std::string &url) {
       return e2e::eval(w.view, "__openLater(" + js_string(url) + ", 1200); true") == "true";
     },
     false},
    {"window.open from a real click",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "open-button", "data-url", url) &&
              click_element(w.window, w.view, "#open-button");
     },
     true, "click", "open-button"},
    {"link with target _blank, real click",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "blank-link", "href", url) &&
              click_element(w.window, w.view, "#blank-link");
     },
     std::nullopt, "click", "blank-link"},
    {"link with target _blank, element.click()",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "blank-link", "href", url) &&
              e2e::eval(w.view, "document.getElementById('blank-link').click(); true") == "true";
     },
     std::nullopt},
    {"form with target _blank, form.submit()",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "blank-form", "action", url) &&
              e2e::eval(w.view, "document.getElementById('blank-form').submit(); true") == "true";
     },
     std::nullopt},
    {"form with target _blank, real click on its button",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "blank-form", "action", url) &&
              click_element(w.window, w.view, "#blank-submit");
     },
     std::nullopt, "click", "blank-submit"},
    {"link opened in a new window from the context menu",
     [](e2e::Window &w, const std::string &url) {
       g_clear_object(&new_window_action);
       if (!set_attribute(w, "plain-link", "href", url) ||
           !click_element(w.window, w.view, "#plain-link", 3))
         return false;
       if (!e2e::wait_until([] { return new_window_action != nullptr; }, 5)) {
         std::printf("the context menu has no \"Open Link in New Window\" entry\n");
         return false;
       }
       // Choosing the entry runs its action, as here.
       g_action_activate(new_window_action, nullptr);
       return dismiss_context_menu();
     },
     std::nullopt, "contextmenu", "plain-link"},
};

// The user's ways of asking for a link in a new window with the mouse.
const std::vector<Case> modified_clicks = {
    {"link without target, middle click",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "plain-link", "href", url) &&
              click_element(w.window, w.view, "#plain-link", 2);
     },
     std::nullopt, "mouseup", "plain-link"},
    {"link without target, Ctrl+click",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "plain-link", "href", url) &&
              click_element(w.window, w.view, "#plain-link", 1, "ctrl");
     },
     std::nullopt, "click", "plain-link"},
    {"link without target, Shift+click",
     [](e2e::Window &w, const std::string &url) {
       return set_attribute(w, "plain-link", "href", url) &&
              click_element(w.window, w.view, "#plain-link", 1, "shift");
     },
     std::nullopt, "click", "plain-link"},
};

std::string page_state(e2e::Window &w) {
  return e2e::eval(w.view, "window.__marker + ' ' + document.body.dataset.page");
}

// Brings the window back to `home` if a case took it elsewhere.
void go_home(e2e::Window &w, const std::string &home) {
  const char *uri = webkit_web_view_get_uri(w.view);
  if (uri && home == uri && e2e::eval(w.view, "document.body.dataset.ready") == "\"1\"")
    return;
  webkit_web_view_load_uri(w.view, home.c_str());
  e2e::wait_for_page(w.view, home, 30);
  e2e::wait_until([&] { return e2e::eval(w.view, "document.body.dataset.ready") == "\"1\""; }, 5);
}

void run_cases(e2e::Window &w, const std::vector<Case> &cases, e2e::LoopbackServer &server,
               const std::string &where, const std::string &home, std::vector<std::string> &paths) {
  int n = 0;
  for (const Case &c : cases) {
    go_home(w, home);
    const std::string label = where + ": " + c.name;
    const std::string path = "/new-window/" + where + "/" + std::to_string(++n);
    paths.push_back(path);
    const std::string url = server.url(path);
    const std::string uri_before = webkit_web_view_get_uri(w.view);
    e2e::eval(w.view, "window.__marker = 'unchanged'; __opened.length = 0; __log.length = 0; true");

    e2e::check(c.start(w, url), label + ": the request was made");
    if (c.open_with_gesture) {
      e2e::check(e2e::wait_until([&] { return e2e::eval(w.view, "__opened.length") == "1"; }, 5),
                 label + ": window.open was called");
      e2e::check_eq(e2e::eval(w.view, "__opened[0] && __opened[0].result"), "\"null\"",
                    label + ": window.open returned");
      const std::string gesture = e2e::eval(w.view, "__opened[0] && __opened[0].gesture");
      e2e::check_eq(gesture, *c.open_with_gesture ? "true" : "false",
                    label + ": user activation at the call");
      if (gesture != (*c.open_with_gesture ? "true" : "false"))
        std::printf("page log: %s\n", e2e::eval(w.view, "JSON.stringify(__log)").c_str());
    }
    if (c.element) {
      // The user's click landed where it was meant to. (If the page is left
      // first, the address it went to shows where the click landed.)
      const std::string hits_js = std::string("__log.filter(function (e) { return e.type === '") +
                                  c.event + "' && e.target === '" + c.element +
                                  "' && e.trusted; }).length";
      std::string hits;
      e2e::wait_until(
          [&] {
            hits = e2e::eval(w.view, hits_js);
            return hits == "1" || page_state(w) != "\"unchanged hosting\"";
          },
          3);
      if (page_state(w) == "\"unchanged hosting\"")
        e2e::check_eq(hits, "1",
                      label + ": the page saw the user's " + c.event + " on #" + c.element);
    }
    // Time for a window to open or a load to start, if either were going to.
    e2e::pump(1.5);
    e2e::check(toplevel_count() == 1,
               label + ": one toplevel window (" + std::to_string(toplevel_count()) + ")");
    e2e::check(!server.received(path), label + ": the address was not requested");
    e2e::check_eq(webkit_web_view_get_uri(w.view), uri_before, label + ": the page's address");
    e2e::check_eq(page_state(w), "\"unchanged hosting\"", label + ": the same document");
  }
}

} // namespace

// With "modified-clicks" as its argument, the program tries the mouse's ways
// of opening a link in a new window; otherwise the page's own requests.
int main(int argc, char **argv) {
  const bool clicks = argc > 1 && std::string(argv[1]) == "modified-clicks";
  const std::vector<Case> &cases = clicks ? modified_clicks : page_requests;
  TempProfile profile;
  e2e::LoopbackServer server;
  serve_test_page(server);

  const int status = e2e::run_scenario([&](e2e::Window &w) {
    // The window's views: the remote page comes in the view of the hand-over.
    const e2e::EveryView watched = watch_context_menus(G_CALLBACK(on_context_menu));
    const std::string app_home = "morvane://localhost/";
    e2e::check(e2e::wait_for_page(w.view, app_home, 30), "the app-local page loads");
    e2e::check_eq(e2e::eval(w.view, "document.body.dataset.ready"), "\"1\"",
                  "the page's script has run");
    e2e::check(activate(w.window, w.view), "the window is active");

    std::vector<std::string> paths;
    run_cases(w, cases, server, "app", app_home, paths);

    const std::string remote_home = server.url("/");
    e2e::eval(w.view, "location.href = " + js_string(remote_home) + "; true");
    e2e::check(e2e::wait_for_page(w.view, remote_home, 30), "the remote page loads");
    e2e::check(e2e::wait_until(
                   [&] { return e2e::eval(w.view, "document.body.dataset.ready") == "\"1\""; }, 5),
               "the remote page's script has run");
    run_cases(w, cases, server, "remote", remote_home, paths);

    if (clicks) {
      // An ordinary click on the same link still follows it, in this window.
      go_home(w, remote_home);
      const std::string url = server.url("/plain-click");
      server.route("/plain-click", {200, "text/html", "<title>followed</title>", {}});
      e2e::check(set_attribute(w, "plain-link", "href", url) &&
                     click_element(w.window, w.view, "#plain-link"),
                 "plain click on the link");
      e2e::check(e2e::wait_for_page(w.view, url), "a plain click follows the link");
    }

    // Nothing arrives late either.
    e2e::pump(2);
    for (const auto &path : paths)
      e2e::check(!server.received(path), path + " was never requested");
    e2e::check(toplevel_count() == 1, "still one toplevel window at the end");
  });
  g_clear_object(&new_window_action);
  return status;
}
