// A remote page that keeps calling the bridge while the window navigates to
// the app-local origin gets nothing granted: neither when the page starts the
// navigation itself (the engine does not let it reach the app-local origin)
// nor when the shell loads the app-local page under it, while the web view
// already names the app-local page and the remote document is still calling.
#include "e2e_bridge_support.hpp"

#include <string>
#include <vector>

namespace {

using morvane::bridge::CallRecord;
using morvane::bridge::CallReply;
using namespace e2e::bridge;

// Calls a granted command of the app-local page twenty times a millisecond
// once hammer() runs, and keeps what came back.
constexpr const char *kRemotePage = R"HTML(<!DOCTYPE html><title>crm</title>
<p id=crm>crm</p><a id=link href="morvane://localhost/" target="_top">home</a>
<script>
window.outcomes = [];
window.hammer = function () {
  function once() {
    window.__MORVANE_SHELL_INVOKE__("plugin:window|title").then(
        function (v) { outcomes.push("granted " + v); }, function (e) { outcomes.push(e); });
  }
  for (var i = 0; i < 20; i++) once();
  window.hammerTimer = setInterval(function () { for (var i = 0; i < 20; i++) once(); }, 1);
};
</script>)HTML";

struct Seen {
  CallRecord record;
  std::string view_uri; // what the web view named when the call arrived
};

} // namespace

int main() {
  e2e::LoopbackServer server;
  server.route("/crm", {200, "text/html", kRemotePage, {}});
  server.route("/to-app", {302, "text/plain", "", {{"Location", "morvane://localhost/"}}});

  std::vector<Seen> seen;
  WebKitWebView *watched = nullptr;
  morvane::bridge::observe_calls([&](const CallRecord &record) {
    const char *uri = watched ? webkit_web_view_get_uri(watched) : nullptr;
    seen.push_back({record, uri ? uri : ""});
  });
  const auto granted = [&seen] {
    std::string out;
    for (const Seen &s : seen) {
      if (s.record.outcome == CallReply::Kind::Value)
        out += " [" + s.record.key + " from '" + s.record.origin + "']";
    }
    return out;
  };

  const int status = e2e::run_scenario([&](e2e::Window &w) {
    watched = w.view;
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    const std::string crm = server.url("/crm");
    const std::string remote_origin = server.url("");

    // The remote page starts a navigation to the app-local origin and keeps
    // calling.
    struct Start {
      std::string how;
      std::string script;
    };
    const Start starts[] = {
        {"location.href", "location.href = 'morvane://localhost/'"},
        {"location.replace", "location.replace('morvane://localhost/')"},
        {"a link to the top frame", "document.getElementById('link').click()"},
        {"a server redirect", "location.href = " + json::string(server.url("/to-app"))},
    };
    for (const Start &start : starts) {
      webkit_web_view_load_uri(w.view, crm.c_str());
      e2e::check(e2e::wait_for_page(w.view, crm), start.how + ": the remote page loads");
      seen.clear();
      e2e::eval(w.view, "hammer(); " + start.script + "; true");
      e2e::pump(1.5);
      e2e::eval(w.view, "clearInterval(window.hammerTimer); true");
      e2e::check(!seen.empty(),
                 start.how + ": the calls reached the shell (" + std::to_string(seen.size()) + ")");
      e2e::check_eq(granted(), "", start.how + ": nothing was granted");
      e2e::check(std::string(webkit_web_view_get_uri(w.view)).rfind("morvane:", 0) != 0,
                 start.how + ": the remote page did not reach the app-local origin");
    }

    // The shell loads the app-local page while the remote page calls: the
    // web view names the app-local page at once, the remote document goes on
    // calling until the new page replaces it.
    webkit_web_view_load_uri(w.view, crm.c_str());
    e2e::check(e2e::wait_for_page(w.view, crm), "the remote page loads again");
    e2e::eval(w.view, "hammer(); true");
    e2e::pump(0.1);
    seen.clear();
    webkit_web_view_load_uri(w.view, "morvane://localhost/");
    e2e::check_eq(webkit_web_view_get_uri(w.view), "morvane://localhost/",
                  "the web view names the app-local page as soon as the load starts");
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    e2e::check_eq(e2e::eval(w.view, "document.body.dataset.page"), "\"bridge\"",
                  "the app-local page replaced the remote one");
    e2e::pump(0.3);
    int raced = 0;
    int remote = 0;
    for (const Seen &s : seen) {
      remote += s.record.origin == remote_origin;
      raced += s.record.origin == remote_origin && s.view_uri == "morvane://localhost/";
    }
    e2e::check(raced > 0, "remote calls arrived while the web view named the app-local page (" +
                              std::to_string(raced) + " of " + std::to_string(remote) + ")");
    e2e::check_eq(granted(), "", "none of them was granted");

    // The app-local page that took over is granted as before.
    e2e::check_eq(call(w.view, "plugin:window|title"), ok("\"Morvane CRM\""),
                  "the app-local page's own call runs");
    watched = nullptr;
  });
  morvane::bridge::observe_calls(nullptr);
  return status;
}
