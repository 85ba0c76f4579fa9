// Top-level navigations that make no request: a remote page that sends the
// window to about:blank or to a blob: URL of its own keeps its place, by every
// way a page navigates; its frames still load about:blank, srcdoc and blob:
// documents, and the page still reloads and navigates to admitted places.
#include "harness.hpp"

namespace {

const char *crm_page = R"(<!doctype html><title>crm</title>
<p id=marker>crm page</p>
<iframe id=blank src="about:blank"></iframe>
<iframe id=doc srcdoc="<p>old</p>"></iframe>
<iframe id=blobframe></iframe>
<script>
  // The page's own record of its navigations: the guard's listener was added
  // before the page's, so the page sees whether the navigation was stopped.
  window.seen = [];
  navigation.addEventListener("navigate", (e) =>
      seen.push(e.destination.url.split(":")[0] + (e.defaultPrevented ? " stopped" : " went")));
  window.blobUrl = URL.createObjectURL(new Blob(["<p id=b>blob</p>"], {type: "text/html"}));
</script>)";

struct Attempt {
  const char *what;
  const char *script; // run in the page; starts one top-level navigation
  const char *scheme;
};

} // namespace

int main() {
  e2e::LoopbackServer server;
  server.route("/crm", {200, "text/html", crm_page, {}});
  server.route("/next", {200, "text/html", "<title>next</title><p id=n>next</p>", {}});

  const Attempt attempts[] = {
      {"location.href", "location.href = 'about:blank'", "about"},
      {"location.replace", "location.replace('about:blank#x')", "about"},
      {"window.open to _self", "window.open('about:blank', '_self')", "about"},
      {"a link clicked",
       "const a = document.createElement('a'); a.href = 'about:blank';"
       "document.body.append(a); a.click()",
       "about"},
      {"a form sent",
       "const f = document.createElement('form'); f.action = 'about:blank';"
       "document.body.append(f); f.submit()",
       "about"},
      {"a meta refresh",
       "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
       "m.content = '0;url=about:blank'; document.head.append(m)",
       "about"},
      {"a blob: URL", "location.href = blobUrl", "blob"},
      {"navigation.navigate", "navigation.navigate(blobUrl)", "blob"},
  };

  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    const std::string crm = server.url("/crm");
    e2e::eval(w.view, "location.href = '" + crm + "'; true");
    if (!e2e::wait_for_page(w.view, crm)) {
      e2e::check(false, "precondition failed: the remote page loads");
      return;
    }

    int events = 0;
    for (const Attempt &a : attempts) {
      e2e::eval(w.view, std::string("setTimeout(() => { ") + a.script + " }, 0); true");
      ++events;
      const std::string count = std::to_string(events);
      const bool seen = e2e::wait_until(
          [&] { return e2e::eval(w.view, "seen.length >= " + count) == "true"; }, 10);
      e2e::check(seen, std::string("the page's navigation event came for ") + a.what);
      e2e::check_eq(e2e::eval(w.view, "seen[" + std::to_string(events - 1) + "]"),
                    std::string("\"") + a.scheme + " stopped\"", std::string("stopped: ") + a.what);
      // A navigation let through would replace the page within moments.
      e2e::pump(0.3);
      e2e::check_eq(webkit_web_view_get_uri(w.view), crm, std::string("stays after ") + a.what);
      e2e::check_eq(e2e::eval(w.view, "document.getElementById('marker').textContent"),
                    "\"crm page\"", std::string("the page keeps its content after ") + a.what);
    }

    // Frames load requestless documents as before.
    e2e::eval(w.view, "document.getElementById('doc').srcdoc = '<p>new</p>';"
                      "document.getElementById('blank').src = 'about:blank#again';"
                      "document.getElementById('blobframe').src = blobUrl; true");
    e2e::check(e2e::wait_until(
                   [&] {
                     return e2e::eval(w.view,
                                      "document.getElementById('doc').contentDocument.body"
                                      ".textContent + '|' + document.getElementById('blank')"
                                      ".contentWindow.location.href + '|' + "
                                      "document.getElementById('blobframe').contentDocument"
                                      ".body.textContent") == "\"new|about:blank#again|blob\"";
                   },
                   10),
               "srcdoc, about:blank and blob: frames load");

    // Reloads and admitted places go ahead.
    const auto crm_requests = [&] {
      int n = 0;
      for (const auto &r : server.requests())
        n += r.path == "/crm";
      return n;
    };
    const int before = crm_requests();
    // The address stays the same, so the old document carries a mark: the
    // request can reach the server before the view reports the load, and a
    // navigation started from the old document would be dropped when the
    // reloaded one commits.
    e2e::eval(w.view, "window.beforeReload = true; location.reload(); true");
    e2e::check(e2e::wait_until([&] { return crm_requests() == before + 1; }, 10),
               "a reload reaches the server");
    e2e::check(e2e::wait_until(
                   [&] {
                     return e2e::eval(w.view, "window.beforeReload === undefined && "
                                              "document.readyState === 'complete'") == "true";
                   },
                   10) &&
                   e2e::wait_for_page(w.view, crm),
               "the reloaded page shows");
    const std::string next = server.url("/next");
    e2e::eval(w.view, "location.href = '" + next + "'; true");
    e2e::check(e2e::wait_for_page(w.view, next), "an admitted destination still loads");
    e2e::check_eq(e2e::eval(w.view, "document.getElementById('n').textContent"), "\"next\"",
                  "and shows");
  });
}
