// Navigations from an app-local page: denied destinations leave the page as
// it is, with no error page; an admitted loopback server is reached.
#include "harness.hpp"

namespace {

using e2e::js_string;

} // namespace

int main() {
  e2e::LoopbackServer server;
  server.route("/landing", {200, "text/html", "<title>landing</title><p id=l>landing</p>", {}});

  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    e2e::check_eq(e2e::eval(w.view, "document.body.dataset.page"), "\"plain\"",
                  "the page is the test page");

    const std::string denied[] = {"https://evil.test/", "https://localhost/",
                                  "http://app.morvane.com/", "https://app.morvane.com.evil.test/",
                                  "http://[::1]:" + std::to_string(server.port()) + "/landing"};
    for (const auto &url : denied) {
      e2e::eval(w.view, "location.href = " + js_string(url) + "; true");
      e2e::pump(1.0);
      e2e::check_eq(webkit_web_view_get_uri(w.view), "morvane://localhost/",
                    "stays on the page after " + url);
      e2e::check_eq(e2e::eval(w.view, "document.body.dataset.page"), "\"plain\"",
                    "still the test page, no error page, after " + url);
    }
    e2e::check(server.requests().empty(), "nothing reached the loopback server");

    const std::string target = server.url("/landing");
    e2e::eval(w.view, "location.href = " + js_string(target) + "; true");
    e2e::check(e2e::wait_until([&] { return server.received("/landing"); }, 10),
               "the loopback server receives the navigation");
    e2e::check(e2e::wait_for_page(w.view, target), "the window shows the loopback page");
    e2e::check_eq(e2e::eval(w.view, "document.getElementById('l').textContent"), "\"landing\"",
                  "its content is rendered");
  });
}
