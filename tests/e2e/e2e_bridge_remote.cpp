// The native-command bridge seen from remote pages after the hand-over: the
// flag is there and read-only, and every command is refused, whatever the
// page claims about its origin, from its iframes too, and through a framed
// app-local page.
#include "e2e_bridge_support.hpp"

#include "lib/commands.hpp"

#include <string>
#include <vector>

namespace {

using morvane::bridge::CallRecord;
using namespace e2e::bridge;

// A frame that calls three commands as soon as it loads and reports to its
// parent what came of them.
constexpr const char *kFramePage = R"HTML(<!DOCTYPE html><title>frame</title>
<script>
var keys = ["plugin:window|title", "plugin:window|set_title", "plugin:app|name"];
Promise.all(keys.map(function (k) {
  return window.__MORVANE_SHELL_INVOKE__(k).then(function (v) { return k + " granted"; },
                                                 function (e) { return e; });
})).then(function (results) {
  parent.postMessage(JSON.stringify({origin: window.origin, flag: window.__MORVANE_SHELL__,
                                     results: results}), "*");
});
</script>)HTML";

std::string frame_report(const std::string &origin) {
  return json::object(
      {{"origin", json::string(origin)},
       {"flag", "true"},
       {"results", json::array({json::string(refused("plugin:window|title").substr(6)),
                                json::string(refused("plugin:window|set_title").substr(6)),
                                json::string(refused("plugin:app|name").substr(6))})}});
}

} // namespace

int main() {
  e2e::LoopbackServer server;
  const std::string other_origin = "http://localhost:" + std::to_string(server.port());
  server.route("/crm", {200,
                        "text/html",
                        "<!DOCTYPE html><title>crm</title><script>window.frameReports = [];"
                        "addEventListener('message', function (e) { frameReports.push(e.data); "
                        "});</script><p id=crm>crm</p>"
                        "<iframe id=other src='" +
                            other_origin +
                            "/frame'></iframe>"
                            "<iframe id=sandboxed sandbox='allow-scripts' src='" +
                            other_origin + "/frame'></iframe>",
                        {}});
  server.route("/frame", {200, "text/html", kFramePage, {}});
  server.route("/framing", {200,
                            "text/html",
                            "<!DOCTYPE html><title>framing</title>"
                            "<iframe id=app src='morvane://localhost/'></iframe>",
                            {}});

  std::vector<CallRecord> calls;
  morvane::bridge::observe_calls([&calls](const CallRecord &record) { calls.push_back(record); });

  const int status = e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    const std::string crm = server.url("/crm");
    e2e::eval(w.view, "location.replace(" + json::string(crm) + "); true");
    e2e::check(e2e::wait_for_page(w.view, crm), "the window hands over to the remote page");
    e2e::check_eq(e2e::eval(w.view, "document.getElementById('crm').textContent"), "\"crm\"",
                  "the remote page is shown");
    calls.clear();

    // The flag is present and read-only here too.
    e2e::check_eq(e2e::eval(w.view, R"JS(
        const before = window.__MORVANE_SHELL__;
        window.__MORVANE_SHELL__ = false;
        delete window.__MORVANE_SHELL__;
        (function () { "use strict"; try { window.__MORVANE_SHELL__ = 0; } catch (e) {} })();
        try { Object.defineProperty(window, "__MORVANE_SHELL__", {value: false}); } catch (e) {}
        [before, window.__MORVANE_SHELL__])JS"),
                  "[true,true]", "the flag is true and stays true on the remote page");

    // Every command of every group is refused, with the exact text; so are
    // keys that name no command.
    std::vector<std::string> keys;
    for (const morvane::commands::Command &c : morvane::commands::kCommands)
      keys.push_back(json::string("plugin:" + std::string(c.group) + "|" + std::string(c.name)));
    for (const char *extra : {"plugin:window|nonexistent", "plugin:", "", "window|title"})
      keys.push_back(json::string(extra));
    e2e::check_eq(e2e::eval(w.view, "const keys = " + json::array(keys) + R"JS(;
        const wrong = [];
        await Promise.all(keys.map(k => __MORVANE_SHELL_INVOKE__(k).then(
            v => wrong.push(k + " granted: " + JSON.stringify(v)),
            e => { if (e !== "Command " + k + " not allowed by ACL") wrong.push(k + ": " + e); })));
        return wrong;)JS",
                            true),
                  "[]", "all " + std::to_string(keys.size()) + " keys are refused");

    // Attempts to pass for the app-local page.
    const std::string title_url = "ipc://localhost/plugin%3Awindow%7Ctitle";
    struct Attempt {
      std::string what;
      std::string expression;
      std::string expected;
    };
    const Attempt attempts[] = {
        {"origin, window and web view named in the arguments",
         R"JS(__MORVANE_SHELL_INVOKE__("plugin:window|title",
              {origin: "morvane://localhost", window: "main", webview: "main",
               url: "morvane://localhost/"}))JS",
         refused("plugin:window|title")},
        {"a hand-made message to the bridge's transport",
         R"JS(new Promise((resolve, reject) => {
                document.addEventListener("__morvane_shell_reply__", e => {
                  const r = JSON.parse(e.detail);
                  if (r.id === "forged") r.ok ? resolve(r.value) : reject(r.error);
                });
                document.dispatchEvent(new CustomEvent("__morvane_shell_call__", {detail:
                    JSON.stringify({id: "forged", key: "plugin:window|title",
                                    origin: "morvane://localhost", window: "main",
                                    args: {origin: "morvane://localhost"}})}));
              }))JS",
         refused("plugin:window|title")},
        {"a fetch setting Origin and Referer itself",
         "fetch('" + title_url + R"JS(', {method: "POST",
                headers: {"Origin": "morvane://localhost", "Referer": "morvane://localhost/"},
                referrer: "morvane://localhost/", body: '{"origin": "morvane://localhost"}'})
              .then(r => r.text().then(t => r.status + " " + t)))JS",
         ok(json::string("403 Command plugin:window|title not allowed by ACL"))},
        {"a no-cors fetch (opaque answer)",
         "fetch('" + title_url + R"JS(', {method: "POST", mode: "no-cors"})
              .then(r => r.type + " " + r.status))JS",
         ok("\"opaque 0\"")},
        {"a GET of the call URL",
         "fetch('" + title_url + "').then(r => r.text().then(t => r.status + ' ' + t))",
         ok("\"400 bridge calls are POST requests\"")},
        {"the key in a query",
         R"JS(fetch("ipc://localhost/?key=plugin:window|title&origin=morvane://localhost",
                    {method: "POST"}).then(r => r.status))JS",
         ok("400")},
    };
    for (const Attempt &a : attempts) {
      e2e::check_eq(settle(w.view, a.expression), a.expected, a.what);
    }

    // The iframe of another loopback origin and a sandboxed (opaque) one.
    e2e::check(e2e::wait_until([&] { return e2e::eval(w.view, "frameReports.length") == "2"; }, 10),
               "both frames report");
    e2e::check_eq(
        text_of(e2e::eval(w.view, "JSON.stringify(frameReports.slice().sort())")),
        json::array({json::string(frame_report(other_origin)), json::string(frame_report("null"))}),
        "frames have the flag and are refused with the exact text");

    bool none_granted = true;
    bool none_local = true;
    for (const CallRecord &r : calls) {
      none_granted = none_granted && r.outcome != morvane::bridge::CallReply::Kind::Value;
      none_local = none_local && r.origin != "morvane://localhost";
    }
    e2e::check(calls.size() > keys.size(),
               "the shell saw the calls (" + std::to_string(calls.size()) + ")");
    e2e::check(none_granted, "the shell granted none of them");
    e2e::check(none_local, "none of them arrived as from morvane://localhost");
    std::string odd;
    for (const CallRecord &r : calls) {
      // A no-cors request arrives without an Origin header.
      const bool known = r.origin == server.url("") || r.origin == other_origin ||
                         r.origin == "null" || r.origin.empty();
      if (!known || r.window_label != "main")
        odd += " [" + r.key + " from '" + r.origin + "' in '" + r.window_label + "']";
    }
    e2e::check(odd.empty(), "each call carried the calling document's own origin" + odd);

    // A remote page framing the app-local page gets nothing run: the frame
    // does not load, so the page's own call (made when framed) never happens.
    calls.clear();
    const std::string framing = server.url("/framing");
    e2e::eval(w.view, "location.href = " + json::string(framing) + "; true");
    e2e::check(e2e::wait_for_page(w.view, framing), "the framing page loads");
    e2e::pump(2.0);
    e2e::check_eq(e2e::eval(w.view, R"JS(
        (() => {
          const frame = document.getElementById("app").contentWindow;
          if (frame === null) return "no frame";
          try { return String(frame.location.href); } catch (e) { return "app-local page"; }
        })())JS"),
                  "\"no frame\"", "the engine makes no frame for the app-local page");
    e2e::check(calls.empty(), "no call reached the shell from a framed app-local page (" +
                                  std::to_string(calls.size()) + ")");
  });
  morvane::bridge::observe_calls(nullptr);
  return status;
}
