// One run of the shell for the profile tests; profile_driver.py starts runs
// in turn with one E2E_PROFILE_DIR shared between them.
//
//   profile_run set <token> user|at-once|wait
//     A loopback page sets the persistent cookie morvane_session=<token>.
//     Then the window is closed as a user closes it ("user"), closed the
//     moment the page with the cookie commits ("at-once"), or the run prints
//     COOKIE-SET and waits to be killed ("wait").
//   profile_run check <token>
//     The loopback server must receive that cookie with the first request.
#include "support.hpp"

#include <cstdio>
#include <cstring>

using namespace hosting;

namespace {

constexpr const char *cookie_name = "morvane_session";

std::string cookie_header(const e2e::LoopbackServer &server, const std::string &path) {
  for (const auto &r : server.requests()) {
    if (r.path == path) {
      auto it = r.headers.find("Cookie");
      return it == r.headers.end() ? "" : it->second;
    }
  }
  return "";
}

void go_to(e2e::Window &w, const std::string &url) {
  e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/", 30), "the app-local page loads");
  e2e::eval(w.view, "location.href = " + js_string(url) + "; true");
}

int set_cookie(const std::string &token, const std::string &close) {
  e2e::LoopbackServer server;
  const std::string cookie =
      std::string(cookie_name) + "=" + token + "; Max-Age=31536000; Path=/; SameSite=Lax; HttpOnly";
  server.route(
      "/login",
      {200, "text/html", "<title>signed in</title><p>signed in</p>", {{"Set-Cookie", cookie}}});
  const std::string url = server.url("/login");

  return e2e::run_scenario([&](e2e::Window &w) {
    bool committed = false;
    auto on_load = +[](WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
      auto *state = static_cast<std::pair<bool *, const std::string *> *>(data);
      const char *uri = webkit_web_view_get_uri(view);
      if (event == WEBKIT_LOAD_COMMITTED && uri && *state->second == uri)
        *state->first = true;
    };
    std::pair<bool *, const std::string *> state{&committed, &url};
    {
      // The window's views: the page may come in the view of the hand-over.
      e2e::EveryView watched([&](WebKitWebView *view) {
        return std::vector<gulong>{
            g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &state)};
      });
      go_to(w, url);
      e2e::check(e2e::wait_until([&] { return committed; }, 30), "the page that sets the cookie");
    }
    e2e::check(cookie_header(server, "/login").find(cookie_name) == std::string::npos,
               "the profile starts without the cookie (sent: \"" + cookie_header(server, "/login") +
                   "\")");
    if (close == "at-once")
      return; // the window goes now

    e2e::check(e2e::wait_for_page(w.view, url), "the page has loaded");
    e2e::pump(1.0);
    if (close == "user") {
      const std::string xid = std::to_string(x11_window(w.window));
      e2e::check(run_tool({"wmctrl", "-i", "-c", xid}).status == 0, "the window manager closes");
      e2e::check(e2e::wait_until([] { return !e2e::find_window("main"); }, 30),
                 "the window has closed");
      return;
    }
    std::printf("COOKIE-SET\n");
    std::fflush(stdout);
    e2e::pump(60);
    e2e::check(false, "the run was killed");
  });
}

int check_cookie(const std::string &token) {
  e2e::LoopbackServer server;
  server.route("/again", {200, "text/html", "<title>welcome back</title>", {}});
  return e2e::run_scenario([&](e2e::Window &w) {
    go_to(w, server.url("/again"));
    e2e::check(e2e::wait_until([&] { return server.received("/again"); }, 30),
               "the server is asked for the page");
    const std::string sent = cookie_header(server, "/again");
    e2e::check(sent.find(std::string(cookie_name) + "=" + token) != std::string::npos,
               "the cookie of the earlier run comes with the request (sent: \"" + sent + "\")");
  });
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "check") == 0)
    return check_cookie(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "set") == 0)
    return set_cookie(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s set <token> user|at-once|wait | check <token>\n", argv[0]);
  return 2;
}
