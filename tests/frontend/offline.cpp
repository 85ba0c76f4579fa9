// The production front end without a network: inside a network namespace
// with loopback and a link but no default route, the splash page shows its
// offline notice and makes no request; Retry while still offline leaves the
// notice as it is; once a default route appears, the "online" event hands
// over to the CRM without anyone touching the window. Run by frontend_test.py
// inside that namespace: FRONTEND_STANDIN_LOG names the https stand-in's
// request log, FRONTEND_ROUTE_UP the command that adds the default route.
#include "../e2e/harness.hpp"
#include "standin_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char *offline_state =
    R"(["Could not reach Morvane CRM. Check your connection.",false,true])";

// The splash page's visible state: status text, spinner shown, Retry shown,
// as the page's stylesheet lays them out.
std::string page_state(WebKitWebView *view) {
  return e2e::eval(view, R"((() => {
    const shown = id => getComputedStyle(document.getElementById(id)).display !== "none";
    return [document.getElementById("status").textContent, shown("spinner"), shown("retry")];
  })())");
}

} // namespace

int main() {
  const char *log = std::getenv("FRONTEND_STANDIN_LOG");
  const char *route_up = std::getenv("FRONTEND_ROUTE_UP");
  if (!log || !route_up) {
    std::fprintf(stderr, "frontend_offline: run it through frontend_test.py\n");
    return 2;
  }
  const std::string crm = "https://" CRM_HOST "/";

  return e2e::run_scenario([&](e2e::Window &w) {
    // Every resource the engine starts to load for the window's views, the
    // probe's fetch included.
    std::vector<std::string> loads;
    e2e::EveryView watched([&loads](WebKitWebView *view) {
      return std::vector<gulong>{
          g_signal_connect(view, "resource-load-started",
                           G_CALLBACK(+[](WebKitWebView *, WebKitWebResource *,
                                          WebKitURIRequest *request, gpointer data) {
                             static_cast<std::vector<std::string> *>(data)->push_back(
                                 webkit_uri_request_get_uri(request));
                           }),
                           &loads)};
    });
    auto probes = [&] {
      int n = 0;
      for (const auto &uri : loads)
        n += uri.find("/api/health") != std::string::npos;
      return n;
    };

    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the splash page loads");
    e2e::check_eq(e2e::eval(w.view, "navigator.onLine"), "false", "the engine reports no network");
    e2e::check(e2e::wait_until([&] { return page_state(w.view) == offline_state; }, 5),
               "the offline notice appears after the first attempt");
    e2e::check_eq(page_state(w.view), offline_state,
                  "offline: status text, spinner hidden, Retry shown");
    e2e::check_eq(e2e::eval(w.view, "getComputedStyle(document.body).backgroundColor"),
                  "\"rgb(244, 248, 251)\"", "the page's style element applies");

    e2e::pump(1.0);
    e2e::check(probes() == 0, "no probe was started while offline");
    e2e::check_eq(frontend::requests(log), "", "the stand-in received nothing");

    // Retry: the attempt sees no network and returns to the offline state in
    // the same script turn, so the notice stays on screen.
    e2e::check_eq(e2e::eval(w.view, R"((() => {
      document.getElementById("retry").click();
      const shown = id => getComputedStyle(document.getElementById(id)).display !== "none";
      return [document.getElementById("status").textContent, shown("spinner"), shown("retry")];
    })())"),
                  offline_state, "right after Retry the offline notice is still shown");
    e2e::pump(1.0);
    e2e::check_eq(page_state(w.view), offline_state, "a second later it is still shown");
    e2e::check(probes() == 0, "Retry made no request");
    e2e::check_eq(webkit_web_view_get_uri(w.view), "morvane://localhost/",
                  "the window still shows the splash page");

    // The network returns.
    const gint64 start = g_get_monotonic_time();
    e2e::check(e2e::run_command(route_up), "the default route is added");
    const bool handed_over = e2e::wait_for_page(w.view, crm, 40);
    e2e::check(handed_over, "the window goes to the CRM without user action");
    std::printf("hand-over %.1f s after the route appeared\n",
                double(g_get_monotonic_time() - start) / G_USEC_PER_SEC);
    e2e::check(probes() == 1, "one probe, once online");
    e2e::check_eq(frontend::requests(log), "GET /api/health\nGET /\n",
                  "the stand-in saw the probe, then the page");
    e2e::check_eq(e2e::eval(w.view, "document.title"), "\"Stand-in CRM\"",
                  "the window shows the stand-in's page");
  });
}
