// A reload of the splash page starts its connect logic over and does nothing
// more. The product's splash page, pointed at a target the window may not go
// to, stays on screen: each of its connection attempts sends one probe and
// then tries to navigate to the target, which the navigation rules stop
// before the engine asks the shell. A script of the test's counts the page's
// loads and probes in the tab's session storage, which a reload keeps. F5
// and Ctrl+Shift+R each load the page once more, and the page makes exactly
// one attempt more, from its first state.
#include "support.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace hosting;

namespace {

const std::string splash = "morvane://localhost/";

// Counts, at the start of every document, the loads of the page and each of
// its probes (the fetch of every connection attempt). The page believes it is
// online whatever network the machine has: the engine reports a machine with
// only loopback (a test's own network namespace) as offline, and the page
// would then make no attempt at all.
const char *const counter = R"js(
  Object.defineProperty(Navigator.prototype, 'onLine', {get: function () { return true; }});
  sessionStorage.loads = String(Number(sessionStorage.loads || 0) + 1);
  (function () {
    var fetch = window.fetch;
    window.fetch = function (url) {
      sessionStorage.probes = String(Number(sessionStorage.probes || 0) + 1);
      sessionStorage.last = String(url);
      return fetch.apply(this, arguments);
    };
  })();
)js";

struct Seen {
  int reloads = 0; // reloads of the splash page
  int commits = 0; // pages committed in the view
  // Any other page committed. The splash page's hand-over to the refused
  // target is asked about first by WebKitGTK 2.54 and refused by the
  // navigation rules only after, so it is seen by decide-policy there; what
  // matters is that it never commits.
  std::string other;
};
Seen seen;

gboolean on_decide(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                   gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD)
    ++seen.reloads;
  return FALSE;
}

std::string status(e2e::Window &w) {
  return e2e::eval(w.view,
                   "document.getElementById('status').textContent + ' / spinner ' +"
                   " !document.getElementById('spinner').classList.contains('hidden') +"
                   " ' / retry ' + !document.getElementById('retry').classList.contains('hidden')");
}

int stored(e2e::Window &w, const char *name) {
  const std::string value = e2e::eval(w.view, std::string("sessionStorage.") + name + " || '0'");
  return std::atoi(value.c_str() + (value.empty() ? 0 : 1));
}

} // namespace

int main() {
  TempProfile profile;
  return e2e::run_scenario([&](e2e::Window &w) {
    // The window's views: a hand-over would come in a second one.
    e2e::EveryView watched([](WebKitWebView *view) {
      return std::vector<gulong>{
          g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), nullptr),
          g_signal_connect(view, "load-changed",
                           G_CALLBACK(+[](WebKitWebView *v, WebKitLoadEvent event, gpointer) {
                             if (event != WEBKIT_LOAD_COMMITTED)
                               return;
                             ++seen.commits;
                             if (const char *uri = webkit_web_view_get_uri(v); uri != splash)
                               seen.other += std::string(" ") + (uri ? uri : "(none)");
                           }),
                           nullptr),
          g_signal_connect(view, "load-failed",
                           G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent, char *uri,
                                          GError *error, gpointer) -> gboolean {
                             std::printf("load failed: %s: %s %d: %s\n", uri,
                                         g_quark_to_string(error->domain), error->code,
                                         error->message);
                             return FALSE;
                           }),
                           nullptr)};
    });
    e2e::check(e2e::wait_for_page(w.view, splash), "the splash page loads");
    // The page again, with the counter in place from its start.
    WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(w.view);
    WebKitUserScript *script =
        webkit_user_script_new(counter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_web_view_load_uri(w.view, splash.c_str());
    e2e::check(
        e2e::wait_until([&] { return stored(w, "loads") == 1 && stored(w, "probes") == 1; }, 15),
        "the splash page loads and makes its first attempt");
    e2e::check_eq(e2e::eval(w.view, "sessionStorage.last"), "\"http://[::1]:9/api/health\"",
                  "the attempt probes the build's target");
    e2e::check(activate(w.window, w.view), "the window is active");
    seen = Seen{};
    const std::string connecting = "\"Connecting… / spinner true / retry false\"";

    const struct { const char *keys; } rows[] = {{"F5"}, {"ctrl+shift+r"}};
    int loads = 1, reloads = 0;
    for (const auto &row : rows) {
      const std::string name = row.keys;
      // The page shows its offline state, so that a start from the beginning
      // shows.
      e2e::eval(w.view, "offline(); window.__before = 1; true");
      e2e::check(status(w).find("Could not reach") != std::string::npos,
                 name + ": the page shows its offline state first");
      const int commits = seen.commits;
      e2e::check(press_keys(row.keys), name + ": pressed");
      ++loads;
      ++reloads;
      e2e::check(
          e2e::wait_until(
              [&] { return stored(w, "loads") == loads && stored(w, "probes") == loads; }, 15),
          name + ": one load and one attempt more (" + std::to_string(stored(w, "loads")) +
              " loads, " + std::to_string(stored(w, "probes")) + " probes)");
      e2e::check_eq(status(w), connecting, name + ": the page is in its first state");
      e2e::check_eq(e2e::eval(w.view, "typeof window.__before"), "\"undefined\"",
                    name + ": the page was loaded anew");
      // Long enough for a second attempt of the page's to have gone out, had
      // the reload started two.
      e2e::pump(1.5);
      e2e::check(stored(w, "probes") == loads, name + ": no further attempt");
      e2e::check(seen.reloads == reloads && seen.commits == commits + 1,
                 name + ": one reload, one page (" + std::to_string(seen.reloads) + " reloads, " +
                     std::to_string(seen.commits - commits) + " commits)");
      e2e::check_eq(webkit_web_view_get_uri(w.view), splash, name + ": the window stays there");
      e2e::check(seen.other.empty(), name + ": no other page (" + seen.other + ")");
      e2e::check(toplevel_count() == 1, name + ": one window");
      activate(w.window, w.view);
    }
  });
}
