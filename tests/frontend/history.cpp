// After the hand-over, going back does not return to the splash page: the
// splash page replaced its own history entry. The engine binds no key or
// mouse button to going back (Alt+Left reaches the page as a key, the mouse's
// back button as a click, and neither goes back), so the ways back are the
// page's own history.back() and the view's go-back; both are tried. Run by
// frontend_test.py inside a namespace where the CRM host is an https stand-in
// on this machine; the stand-in's request log is named by FRONTEND_STANDIN_LOG.
#include "../e2e/harness.hpp"
#include "standin_log.hpp"

#include <cstdio>
#include <cstdlib>

int main() {
  const char *log = std::getenv("FRONTEND_STANDIN_LOG");
  if (!log) {
    std::fprintf(stderr, "frontend_history: run it through frontend_test.py\n");
    return 2;
  }
  const std::string crm = "https://" CRM_HOST "/";

  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, crm, 30), "the window shows the CRM");
    e2e::check_eq(e2e::eval(w.view, "document.title"), "\"Stand-in CRM\"",
                  "the page is the stand-in's");
    e2e::check_eq(frontend::requests_in_any_order(log), "GET /\nGET /api/health\n",
                  "the stand-in saw the probe and the page, once each");

    e2e::check_eq(e2e::eval(w.view, "history.length"), "1", "the CRM page is the only entry");
    e2e::check(!webkit_web_view_can_go_back(w.view), "the view has nothing to go back to");
    WebKitBackForwardList *list = webkit_web_view_get_back_forward_list(w.view);
    e2e::check(webkit_back_forward_list_get_length(list) == 1,
               "the back-forward list holds one item");

    // Both ways back a page or the shell could take.
    e2e::eval(w.view, "history.back(); true");
    e2e::pump(1.5);
    webkit_web_view_go_back(w.view);
    e2e::pump(1.5);
    e2e::check_eq(webkit_web_view_get_uri(w.view), crm, "still on the CRM after going back");
    e2e::check_eq(e2e::eval(w.view, "document.title"), "\"Stand-in CRM\"",
                  "still the stand-in's page after going back");
    e2e::check_eq(frontend::requests_in_any_order(log), "GET /\nGET /api/health\n",
                  "no second probe: the splash page did not run again");
  });
}
