// The native-command bridge seen from an app-local page in the window `main`:
// default-set queries run and answer from the real window, other commands are
// refused or reported as not supported, the shell flag cannot be changed, and
// the page's policy holds for fetches and images.
#include "e2e_bridge_support.hpp"

#include <string>
#include <vector>

namespace {

using morvane::bridge::CallRecord;
using namespace e2e::bridge;

std::string size(int width, int height) {
  return json::object({{"width", json::number(width)}, {"height", json::number(height)}});
}

} // namespace

int main() {
  e2e::LoopbackServer server;
  server.route("/data.json", {200, "application/json", "{}", {}});
  server.route("/pixel.gif", {200, "image/gif", "GIF89a", {}});

  std::vector<CallRecord> calls;
  morvane::bridge::observe_calls([&calls](const CallRecord &record) { calls.push_back(record); });

  const int status = e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    e2e::check_eq(e2e::eval(w.view, "document.body.dataset.page"), "\"bridge\"",
                  "the page is the bridge test page");

    // The flag and the call function are there and cannot be changed.
    e2e::check_eq(e2e::eval(w.view, "[window.__MORVANE_SHELL__, typeof __MORVANE_SHELL_INVOKE__]"),
                  "[true,\"function\"]", "flag and call function are defined");
    e2e::check_eq(e2e::eval(w.view, R"JS(
        window.__MORVANE_SHELL__ = false;
        delete window.__MORVANE_SHELL__;
        (function () { "use strict"; try { window.__MORVANE_SHELL__ = 0; } catch (e) {} })();
        try { Object.defineProperty(window, "__MORVANE_SHELL__", {value: false}); } catch (e) {}
        window.__MORVANE_SHELL_INVOKE__ = null;
        delete window.__MORVANE_SHELL_INVOKE__;
        [window.__MORVANE_SHELL__, typeof __MORVANE_SHELL_INVOKE__,
         Object.getOwnPropertyDescriptor(window, "__MORVANE_SHELL__").writable])JS"),
                  "[true,\"function\",false]",
                  "assigning, deleting, redefining leave the flag true");

    // A default-set query runs; commands outside the default sets are refused.
    e2e::check_eq(call(w.view, "plugin:window|title"), ok("\"Morvane CRM\""),
                  "window title resolves");
    e2e::check_eq(call(w.view, "plugin:window|set_title", "{\"title\": \"pwned\"}"),
                  refused("plugin:window|set_title"), "setting the title is refused");
    e2e::check_eq(gtk_window_get_title(w.window), "Morvane CRM", "the title is unchanged");
    for (const std::string key :
         {"plugin:window|close", "plugin:window|set_size", "plugin:webview|navigate",
          "plugin:window|nonexistent", "plugin:window", "window|title", ""}) {
      e2e::check_eq(call(w.view, key), refused(key), "refused: " + key);
    }

    // Granted commands that GTK cannot carry out, or that have no handler.
    for (const std::string key :
         {"plugin:tray|new", "plugin:window|internal_toggle_devtools",
          "plugin:window|inner_position", "plugin:window|primary_monitor", "plugin:event|listen",
          "plugin:path|join", "plugin:app|default_window_icon"}) {
      e2e::check_eq(call(w.view, key), unsupported(key), "not supported: " + key);
    }

    // Queries answer from the window, the web view and the context.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    e2e::check_eq(e2e::eval(w.view, "devicePixelRatio"), json::number(scale),
                  "the page's pixel ratio is the window's scale factor");
    const std::string page_size =
        text_of(e2e::eval(w.view, "JSON.stringify({width: innerWidth * devicePixelRatio, "
                                  "height: innerHeight * devicePixelRatio})"));
    struct Query {
      std::string key;
      std::string expected;
    };
    const Query queries[] = {
        {"plugin:window|label", "\"main\""},
        {"plugin:webview|label", "\"main\""},
        {"plugin:app|name", "\"Morvane CRM\""},
        {"plugin:app|version", "\"0.1.0\""},
        {"plugin:app|identifier", "\"com.morvane.crm\""},
        {"plugin:app|description", "\"Morvane CRM native shell\""},
        {"plugin:app|runtime_version",
         json::string(std::to_string(webkit_get_major_version()) + "." +
                      std::to_string(webkit_get_minor_version()) + "." +
                      std::to_string(webkit_get_micro_version()))},
        {"plugin:window|scale_factor", json::number(scale)},
        {"plugin:window|inner_size", size(1280 * scale, 820 * scale)},
        {"plugin:window|inner_size", page_size},
        {"plugin:webview|size", page_size},
        {"plugin:webview|position", "{\"x\":0,\"y\":0}"},
        {"plugin:webview|zoom_level", "1"},
        {"plugin:window|default_size", size(1280 * scale, 820 * scale)},
        {"plugin:window|min_size", size(380 * scale, 600 * scale)},
        {"plugin:window|is_resizable", "true"},
        {"plugin:window|is_decorated", "true"},
        {"plugin:window|is_visible", "true"},
        {"plugin:window|is_closable", "true"},
        {"plugin:window|is_enabled", "true"},
        {"plugin:window|is_maximized", "false"},
        {"plugin:window|is_minimized", "false"},
        {"plugin:window|is_fullscreen", "false"},
        {"plugin:window|is_modal", "false"},
    };
    for (const Query &q : queries) {
      e2e::check_eq(call(w.view, q.key), ok(q.expected), q.key);
    }
    e2e::check_eq(e2e::eval(w.view, R"JS(
        const m = await __MORVANE_SHELL_INVOKE__("plugin:window|current_monitor");
        const all = await __MORVANE_SHELL_INVOKE__("plugin:window|available_monitors");
        return [m !== null && m.size.width > 0 && m.size.height > 0,
                Array.isArray(all) && all.length >= 1 &&
                    all.some(x => JSON.stringify(x) === JSON.stringify(m))];)JS",
                            true),
                  "[true,true]", "current monitor is one of the available monitors");
    const std::string outer = call(w.view, "plugin:window|outer_size");
    e2e::check(outer.rfind("ok {\"width\":", 0) == 0, "outer size answers (" + outer + ")");

    // The maximise toggle changes the window, and toggles back.
    e2e::check_eq(call(w.view, "plugin:window|internal_toggle_maximize"), ok("null"),
                  "maximise toggle runs");
    e2e::check(e2e::wait_until([&] { return gtk_window_is_maximized(w.window); }, 5),
               "the window is maximised");
    e2e::check_eq(call(w.view, "plugin:window|is_maximized"), ok("true"), "is_maximized follows");
    call(w.view, "plugin:window|internal_toggle_maximize");
    e2e::check(e2e::wait_until([&] { return !gtk_window_is_maximized(w.window); }, 5),
               "the second toggle restores the window");

    // The shell saw the calls with the page's own origin and window.
    bool all_local = !calls.empty();
    for (const CallRecord &r : calls)
      all_local = all_local && r.origin == "morvane://localhost" && r.window_label == "main";
    e2e::check(all_local, "every call reached the shell from morvane://localhost in main");

    // Settings that stay off: the object prototype is not frozen.
    e2e::check_eq(e2e::eval(w.view, "Object.isFrozen(Object.prototype) || "
                                    "Object.isSealed(Object.prototype)"),
                  "false", "Object.prototype is neither frozen nor sealed");

    // The page's policy: a fetch to an origin missing from connect-src is
    // blocked before it leaves; images load from data: URLs but not from a
    // host missing from img-src.
    e2e::check_eq(
        e2e::eval(w.view,
                  R"JS(
        const violations = [];
        document.addEventListener("securitypolicyviolation",
                                  e => violations.push(e.effectiveDirective));
        let fetched;
        try { await fetch(")JS" +
                      server.url("/data.json") + R"JS("); fetched = "loaded"; }
        catch (e) { fetched = "blocked"; }
        try {
          await fetch(")JS" +
                      server.url("/data.json") + R"JS(", {mode: "no-cors"});
          fetched += " loaded";
        } catch (e) { fetched += " blocked"; }
        const load = src => new Promise(resolve => {
          const img = new Image();
          img.onload = () => resolve("loaded " + img.naturalWidth);
          img.onerror = () => resolve("failed");
          img.src = src;
        });
        const data = await load("data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
        const remote = await load(")JS" +
                      server.url("/pixel.gif") + R"JS(");
        await new Promise(r => setTimeout(r, 100));
        return [fetched, data, remote, violations.join(" ")];)JS",
                  true),
        "[\"blocked blocked\",\"loaded 1\",\"failed\",\"connect-src connect-src img-src\"]",
        "connect-src blocks the fetches, img-src admits data: and blocks the host");
    e2e::pump(0.5);
    e2e::check(server.requests().empty(), "the loopback server received nothing");
  });
  morvane::bridge::observe_calls(nullptr);
  return status;
}
