// A lost connection after the hand-over: the window shows a page of the
// server's, the server goes away, and the page navigates. The shell's page
// takes the place of the engine's one line of text, tries again at growing
// intervals and no more often, refuses bridge calls like any remote page, and
// brings the failed address back by itself once the server answers again.
// Error statuses of the server stay the server's pages; destinations the
// filter refuses still show nothing.
#include "recovery_support.hpp"

#include "../e2e/e2e_bridge_support.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace recovery_test;

constexpr const char *refused_status =
    "Could not reach Morvane CRM: the server refused the connection.";
constexpr guint32 brand_blue = 0x0277b6;
constexpr guint32 light_background = 0xf4f8fb;

std::string page(const std::string &title) {
  return "<!DOCTYPE html><title>" + title + "</title><h1>" + title + "</h1>";
}

void go(WebKitWebView *view, const std::string &url) {
  e2e::eval(view, "location.href = " + e2e::bridge::json::string(url) + "; true");
}

} // namespace

int main() {
  Server server;
  server.route("/", 200, page("CRM home"));
  server.route("/deals", 200, page("CRM deals"));
  server.route("/broken", 503, page("CRM says: down for maintenance"));

  return e2e::run_scenario([&](e2e::Window &w) {
    if (!e2e::wait_for_page(w.view, "morvane://localhost/")) {
      e2e::check(false, "precondition failed: the app-local page loads");
      return;
    }
    go(w.view, server.url("/"));
    if (!e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 20)) {
      e2e::check(false, "precondition failed: the window shows the server's page");
      return;
    }

    // An error status is the server's own page.
    go(w.view, server.url("/broken"));
    e2e::check(e2e::wait_until(
                   [&] { return shown(w.view).title == "CRM says: down for maintenance"; }, 15),
               "a 503 answer shows the server's own page");
    // A destination the filter refuses shows nothing: the page stays.
    const std::string denied = "http://[::1]:" + std::to_string(server.port()) + "/";
    go(w.view, denied);
    e2e::pump(1.0);
    e2e::check_eq(shown(w.view).title, "CRM says: down for maintenance",
                  "a refused destination leaves the page as it was");

    // The server goes away; the page navigates.
    Navigations navigations(w.view);
    server.stop();
    const std::string deals = server.url("/deals");
    const double left = now_seconds();
    go(w.view, deals);
    e2e::check(e2e::wait_until([&] { return shown(w.view).status == refused_status; }, 15),
               "the shell's page says the server refused the connection");
    const double first_page = now_seconds();
    const Shown page_shown = shown(w.view);
    e2e::check_eq(page_shown.href, deals, "the page stands for the failed address");
    e2e::check_eq(page_shown.title, "Morvane CRM", "its title is the product's");
    e2e::check_eq(page_shown.button, "Retry", "it offers Retry");
    e2e::check_eq(e2e::eval(w.view, "document.querySelectorAll('[style], [onclick]').length"), "0",
                  "no style or handler attributes");

    // The page on screen: the brand-blue tile and button on the light
    // background, as on the splash page.
    const Picture shot = picture(w.view, picture_path("lost-connection"));
    e2e::check(shot.width > 0, "a picture of the view was taken (" + shot.saved_to + ")");
    const int blue = shot.count(brand_blue);
    e2e::check(blue > int(0.75 * 56 * 56),
               "the brand-blue tile is on screen (" + std::to_string(blue) + " pixels)");
    e2e::check(shot.count(light_background) > shot.width * shot.height / 2,
               "the splash page's background fills the view");

    // Remote content: the bridge refuses its calls, and they carry the
    // failed address's origin.
    // The page retries by itself every few seconds; a call that a retry's
    // reload cuts off ends in a load failure on the page's side and is made
    // again on the next page.
    std::vector<morvane::bridge::CallRecord> calls;
    morvane::bridge::observe_calls(
        [&calls](const morvane::bridge::CallRecord &r) { calls.push_back(r); });
    std::string answer;
    e2e::wait_until(
        [&] {
          answer = e2e::bridge::call(w.view, "plugin:window|title");
          return answer.find("Load failed") == std::string::npos;
        },
        20);
    e2e::check_eq(answer, e2e::bridge::refused("plugin:window|title"),
                  "the bridge refuses the page");
    morvane::bridge::observe_calls(nullptr);
    bool all_refused_from_origin = !calls.empty();
    for (const auto &call : calls)
      all_refused_from_origin = all_refused_from_origin && call.origin == server.origin() &&
                                call.outcome == morvane::bridge::CallReply::Kind::Refused;
    e2e::check(all_refused_from_origin,
               "each call came from the failed address's origin and was refused (" +
                   (calls.empty() ? std::string("none") : calls.back().origin) + ")");

    // While the server is down: retries by themselves, 3 s and then 6 s after
    // each failure, and nothing in between.
    e2e::check(e2e::wait_until([&] { return navigations.to(deals).size() >= 3; }, 40),
               "two retries by themselves while the server is down");
    e2e::check(e2e::wait_until(
                   [&] {
                     return navigations.finished_after(navigations.to(deals).back()) &&
                            !webkit_web_view_is_loading(w.view) &&
                            shown(w.view).status == refused_status;
                   },
                   15),
               "after the retries the page is shown again");
    const std::vector<double> tries = navigations.to(deals);
    std::printf("navigations to the failed address at");
    for (double t : tries)
      std::printf(" %.1f", t - left);
    std::printf(" s; first page at %.1f s\n", first_page - left);
    if (tries.size() >= 3) {
      // Each wait starts when the page is shown, after the failed attempt.
      e2e::check(tries[1] - tries[0] >= 2.9, "the first retry waits 3 s");
      e2e::check(tries[2] - tries[1] >= 5.9, "the second waits 6 s: the interval grows");
    }

    // The server comes back: the next timed retry (12 s after the last
    // failure) brings the failed address back without anyone touching the
    // window, and nothing was tried before it.
    const double last_failure = tries.empty() ? now_seconds() : tries.back();
    if (!server.start()) {
      e2e::check(false, "precondition failed: the server listens again on its port");
      return;
    }
    e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM deals"; }, 40),
               "the failed address is shown again by itself");
    e2e::check_eq(shown(w.view).href, deals, "at the address that failed");
    e2e::check(server.count("/deals") == 1, "the server was asked for it once");
    const std::vector<double> all = navigations.to(deals);
    e2e::check(all.size() == 4, "one navigation after the two retries: the one that worked (" +
                                    std::to_string(all.size()) + " in all)");
    if (all.size() == 4)
      e2e::check(all[3] - last_failure >= 11.0,
                 "it came at the third interval, about 12 s after the last failure (" +
                     std::to_string(all[3] - last_failure) + " s)");

    // Done: no more retries once the page is back.
    e2e::pump(4.0);
    e2e::check(navigations.to(deals).size() == 4, "no retry after the page came back");
  });
}
