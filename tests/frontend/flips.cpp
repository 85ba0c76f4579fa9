// The network comes and goes, again and again, with the production front end
// in the window. Run by frontend_test.py inside a network namespace where
// the CRM host resolves to this machine; FRONTEND_ROUTE_UP and
// FRONTEND_ROUTE_DOWN name the commands that add and delete the default
// route, which is what the engine's network state follows. Each flip waits
// until the page itself reports the new state (navigator.onLine) before the
// next one, so every flip reaches the page.
//
// FRONTEND_FLIPS_MODE=splash: twenty flips while the splash page waits. A
// probe settles within ten seconds one way or another and the page then
// navigates, so what keeps the splash page on screen is a hand-over that has
// not committed: the CRM server here, an https server inside this process
// (the namespace's 127.0.0.1:443, certificate from FRONTEND_TLS_CERT and
// FRONTEND_TLS_KEY), answers probes at once and holds every request for the
// CRM page. Every return of the network starts an attempt of its own, whose
// navigation takes the place of the one pending. Then the server answers the
// last one, and the window hands over once.
//
// FRONTEND_FLIPS_MODE=crm: the hand-over first (the stand-in, whose request log
// FRONTEND_STANDIN_LOG names, answers at once), then flips with the CRM page
// shown: the window stays on it and the splash page never comes back.
#include "../e2e/harness.hpp"
#include "standin_log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int splash_flips = 20;
constexpr int crm_flips = 8;
// The engine reports a change of the default route to the page a few seconds
// later (3 s here, 5 to 10 s seen elsewhere).
constexpr double flip_deadline = 30;
// Kept well below the 30 s after which the shell gives up a top-level load
// that has not committed.
constexpr double pending_limit = 25;

constexpr std::string_view health_body = R"({"status":"ok"})";
constexpr const char *splash_uri = "morvane://localhost/";
constexpr const char *connecting_state = R"(["Connecting…",true,false])";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The splash page's visible state: status text, spinner shown, Retry shown.
std::string page_state(WebKitWebView *view) {
  return e2e::eval(view, R"((() => {
    const shown = id => getComputedStyle(document.getElementById(id)).display !== "none";
    return [document.getElementById("status").textContent, shown("spinner"), shown("retry")];
  })())");
}

// Polls `script` in the page every 50 ms until it gives `want`.
bool page_reports(WebKitWebView *view, const char *script, const std::string &want,
                  double seconds) {
  return e2e::wait_until(
      [&] {
        if (e2e::eval(view, script) == want)
          return true;
        e2e::pump(0.05);
        return false;
      },
      seconds);
}

// What the engine does in the window, recorded from the signals as it
// happens: every resource it starts to load, every step of every top-level
// load with the view's URI at that step, and every change of that URI. The
// counts below are of what happened since mark().
struct ViewLog {
  std::vector<std::string> loads;
  std::vector<std::pair<WebKitLoadEvent, std::string>> steps;
  std::vector<std::string> uris;
  // "URI: error" of every top-level load that failed: given up for another
  // (cancelled), and for any other reason.
  std::vector<std::string> cancelled;
  std::vector<std::string> failed;
  std::size_t loads_mark = 0;
  std::size_t steps_mark = 0;
  std::size_t uris_mark = 0;

  void mark() {
    loads_mark = loads.size();
    steps_mark = steps.size();
    uris_mark = uris.size();
  }

  // Watches one view; returns its handlers.
  std::vector<gulong> watch(WebKitWebView *view) {
    std::vector<gulong> ids;
    ids.push_back(g_signal_connect(view, "resource-load-started",
                                   G_CALLBACK(+[](WebKitWebView *, WebKitWebResource *,
                                                  WebKitURIRequest *request, gpointer data) {
                                     static_cast<ViewLog *>(data)->loads.push_back(
                                         webkit_uri_request_get_uri(request));
                                   }),
                                   this));
    ids.push_back(g_signal_connect(view, "load-failed",
                                   G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent, const char *uri,
                                                  GError *error, gpointer data) -> gboolean {
                                     auto *log = static_cast<ViewLog *>(data);
                                     const bool given_up =
                                         g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                                         WEBKIT_NETWORK_ERROR_CANCELLED);
                                     (given_up ? log->cancelled : log->failed)
                                         .push_back(std::string(uri) + ": " + error->message);
                                     return FALSE;
                                   }),
                                   this));
    ids.push_back(
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView *v, WebKitLoadEvent event, gpointer data) {
                           const char *uri = webkit_web_view_get_uri(v);
                           static_cast<ViewLog *>(data)->steps.emplace_back(event, uri ? uri : "");
                         }),
                         this));
    ids.push_back(g_signal_connect(
        view, "notify::uri", G_CALLBACK(+[](WebKitWebView *v, GParamSpec *, gpointer data) {
          const char *uri = webkit_web_view_get_uri(v);
          static_cast<ViewLog *>(data)->uris.emplace_back(uri ? uri : "");
        }),
        this));
    return ids;
  }

  // Probes are counted from the start: the page's first attempt included.
  int probes() const {
    return int(std::count_if(loads.begin(), loads.end(), [](const std::string &uri) {
      return uri.find("/api/health") != std::string::npos;
    }));
  }
  int count(WebKitLoadEvent event) const {
    return int(std::count_if(steps.begin() + steps_mark, steps.end(),
                             [&](const auto &step) { return step.first == event; }));
  }
  int count(WebKitLoadEvent event, const std::string &uri) const {
    return int(std::count_if(steps.begin() + steps_mark, steps.end(), [&](const auto &step) {
      return step.first == event && step.second == uri;
    }));
  }
  std::size_t steps_since_mark() const { return steps.size() - steps_mark; }
  std::size_t uri_changes_since_mark() const { return uris.size() - uris_mark; }
  int splash_loads() const {
    return int(std::count_if(loads.begin() + loads_mark, loads.end(),
                             [](const std::string &uri) { return uri == splash_uri; }));
  }
};

// Seconds each half of a flip took to reach the page, for the report.
struct Timings {
  std::vector<double> seconds;
  void print(const char *what) const {
    if (seconds.empty())
      return;
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: %zu changes reached the page after %.1f s (min), %.1f s (median), "
                "%.1f s (max)\n",
                what, sorted.size(), sorted.front(), sorted[sorted.size() / 2], sorted.back());
  }
};

// Runs `command` and waits until the page reports navigator.onLine as
// `online`. Whether the engine follows the route is a precondition of the
// test, not a property of the product.
bool flip(WebKitWebView *view, const char *command, bool online, const std::string &what,
          Timings &timings) {
  const gint64 start = g_get_monotonic_time();
  if (!e2e::run_command(command)) {
    e2e::check(false, "precondition: " + what + ": " + command + " succeeds");
    return false;
  }
  const bool seen =
      page_reports(view, "navigator.onLine", online ? "true" : "false", flip_deadline);
  if (!seen) {
    e2e::check(false, "precondition: " + what + ": the page reports navigator.onLine " +
                          (online ? "true" : "false") + " within " +
                          std::to_string(int(flip_deadline)) + " s");
    return false;
  }
  timings.seconds.push_back(double(g_get_monotonic_time() - start) / G_USEC_PER_SEC);
  return true;
}

// An https server for the CRM host on the namespace's 127.0.0.1:443 that
// answers probes at once and holds every request for the CRM page until the
// scenario answers it.
class HoldingServer {
public:
  HoldingServer(const char *cert, const char *key) {
    g_autoptr(GError) error = nullptr;
    GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_files(cert, key, &error));
    if (!certificate) {
      failure_ = std::string("certificate: ") + error->message;
      return;
    }
    server_.reset(soup_server_new("server-header", "flips-crm", nullptr));
    soup_server_set_tls_certificate(server_.get(), certificate.get());
    soup_server_add_handler(server_.get(), nullptr, handle, this, nullptr);
    GObjectPtr<GSocketAddress> address(g_inet_socket_address_new_from_string("127.0.0.1", 443));
    if (!soup_server_listen(server_.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, &error))
      failure_ = std::string("listen: ") + error->message;
  }
  ~HoldingServer() {
    if (server_)
      soup_server_disconnect(server_.get());
  }
  HoldingServer(const HoldingServer &) = delete;
  HoldingServer &operator=(const HoldingServer &) = delete;

  // Empty once the server listens, else what went wrong.
  const std::string &failure() const { return failure_; }

  // "METHOD path" of every request so far, one a line, as the stand-in logs.
  std::string requests() const {
    std::string out;
    for (const auto &line : log_)
      out += line + "\n";
    return out;
  }
  int count(const std::string &request) const {
    return int(std::count(log_.begin(), log_.end(), request));
  }
  std::size_t total() const { return log_.size(); }

  // Answers the latest request for the CRM page with the page; the earlier
  // ones stay unanswered (their navigations were given up).
  void answer_last_page() {
    if (held_.empty())
      return;
    SoupServerMessage *msg = held_.back().get();
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC,
                                     crm_page.data(), crm_page.size());
    soup_server_message_unpause(msg);
  }

private:
  static constexpr std::string_view crm_page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Stand-in CRM</title>\n</head>\n<body>\n<h1>Stand-in CRM</h1>\n</body>\n</html>\n";

  static void handle(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                     gpointer data) {
    auto *self = static_cast<HoldingServer *>(data);
    self->log_.push_back(std::string(soup_server_message_get_method(msg)) + " " + path);
    const std::string request_path = path;
    if (request_path == "/api/health") {
      soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC,
                                       health_body.data(), health_body.size());
      return;
    }
    if (request_path == "/") {
      soup_server_message_pause(msg);
      self->held_.emplace_back(static_cast<SoupServerMessage *>(g_object_ref(msg)));
      return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
  }

  GObjectPtr<SoupServer> server_;
  std::string failure_;
  std::vector<std::string> log_;
  std::vector<GObjectPtr<SoupServerMessage>> held_;
};

// Twenty flips while the splash page waits for its hand-over to commit, then
// the CRM page.
void flips_while_the_splash_waits(e2e::Window &w, HoldingServer &server, const char *route_up,
                                  const char *route_down) {
  const std::string crm = "https://" CRM_HOST "/";
  ViewLog view;
  // The window's pages, across the hand-over to a second view.
  e2e::EveryView watched([&](WebKitWebView *v) { return view.watch(v); });
  auto pages = [&] { return server.count("GET /"); };

  e2e::check(e2e::wait_for_page(w.view, splash_uri), "precondition: the splash page loads");
  view.mark();
  e2e::check_eq(e2e::eval(w.view, "navigator.onLine"), "true",
                "precondition: the engine reports a network at the start");
  // The CRM's page is loaded ahead, so its request may come before the probe.
  e2e::check(e2e::wait_until([&] { return pages() >= 1 && view.probes() >= 1; }, 30) &&
                 pages() == 1,
             "the first attempt probes and asks for the CRM page, which the server holds");
  e2e::check_eq(page_state(w.view), connecting_state,
                "the splash page stays while the hand-over is pending, connecting");
  // Counted from here, so that the count does not depend on whether the
  // first probe started before this scenario began to watch.
  const int first = view.probes();

  Timings away;
  Timings back;
  bool flipped = true;
  for (int i = 1; i <= splash_flips && flipped; ++i) {
    const std::string n = "flip " + std::to_string(i);
    const gint64 flip_start = g_get_monotonic_time();
    flipped = flip(w.view, route_down, false, n + ", away", away);
    if (!flipped)
      break;
    // Nothing listens for the network going away: the page stays as it was.
    e2e::check_eq(page_state(w.view), connecting_state, n + ": offline, still connecting");
    e2e::check(view.probes() == first + i - 1, n + ": no probe while offline");

    flipped = flip(w.view, route_up, true, n + ", back", back);
    if (!flipped)
      break;
    // The "online" event starts one further attempt: one probe, then one
    // navigation to the CRM, in place of the one pending.
    const int want = first + i;
    e2e::check(e2e::wait_until([&] { return view.probes() >= want; }, 10) && view.probes() == want,
               n + ": the return of the network starts exactly one probe (" +
                   std::to_string(view.probes() - first) + " since the first, want " +
                   std::to_string(i) + ")");
    e2e::check(e2e::wait_until([&] { return pages() >= i + 1; }, 30) && pages() == i + 1,
               n + ": and one new request for the CRM page (" + std::to_string(pages()) +
                   " in all, want " + std::to_string(i + 1) + ")");
    // The shell stops a top-level load that has not committed within 30 s;
    // a flip slower than that would test that limit instead.
    const double took = double(g_get_monotonic_time() - flip_start) / G_USEC_PER_SEC;
    e2e::check(took < pending_limit, "precondition: " + n + " took " + std::to_string(took) +
                                         " s, less than a pending hand-over may wait");
    e2e::check_eq(page_state(w.view), connecting_state, n + ": online, connecting");
    e2e::check_eq(webkit_web_view_get_uri(w.view), splash_uri,
                  n + ": the window still shows the splash page");
  }
  away.print("network away");
  back.print("network back");
  if (!flipped)
    return;

  e2e::check(view.probes() == first + splash_flips, "one probe for each return of the network (" +
                                                        std::to_string(view.probes() - first) +
                                                        ")");
  e2e::check(view.count(WEBKIT_LOAD_COMMITTED) == 0, "nothing committed while the flips went on");
  std::printf("probes: %d; requests for the CRM page: %d; navigations started: %d\n",
              server.count("GET /api/health"), pages(), view.count(WEBKIT_LOAD_STARTED));

  // The server answers the navigation pending now, the last attempt's.
  const gint64 answer = g_get_monotonic_time();
  server.answer_last_page();
  e2e::check(e2e::wait_for_page(w.view, crm, 30), "the window shows the CRM");
  std::printf("hand-over %.1f s after the answer\n",
              double(g_get_monotonic_time() - answer) / G_USEC_PER_SEC);
  e2e::check_eq(e2e::eval(w.view, "document.title"), "\"Stand-in CRM\"",
                "the window shows the CRM server's page");
  const std::size_t requests = server.total();
  // Watched for a while: nothing follows the hand-over.
  e2e::pump(1.5);
  e2e::check_eq(webkit_web_view_get_uri(w.view), crm, "the window stays on the CRM");
  e2e::check(view.count(WEBKIT_LOAD_COMMITTED) == 1 && view.count(WEBKIT_LOAD_COMMITTED, crm) == 1,
             "exactly one hand-over: one document committed since the splash page, the CRM's");
  e2e::check(view.failed.empty(), "no load failed other than by being given up (" +
                                      (view.failed.empty() ? "" : view.failed.front()) + ")");
  e2e::check(view.cancelled.size() == std::size_t(splash_flips),
             "each earlier hand-over was given up for the next one (" +
                 std::to_string(view.cancelled.size()) + ")");
  e2e::check(server.total() == requests && pages() == splash_flips + 1,
             "no request after the hand-over (" + server.requests() + ")");
  e2e::check(std::size_t(server.count("GET /api/health") + pages()) == server.total(),
             "the server saw probes and requests for the CRM page, nothing else");
  e2e::check(view.splash_loads() == 0, "the splash page was not loaded again");
}

// The hand-over, then flips with the CRM page shown.
void flips_after_the_hand_over(e2e::Window &w, const char *log, const char *route_up,
                               const char *route_down) {
  const std::string crm = "https://" CRM_HOST "/";
  e2e::check(e2e::wait_for_page(w.view, crm, 30), "the window shows the CRM");
  e2e::check_eq(frontend::requests_in_any_order(log), "GET /\nGET /api/health\n",
                "the stand-in saw the probe and the page, once each");
  e2e::check_eq(e2e::eval(w.view, "document.title"), "\"Stand-in CRM\"",
                "the window shows the stand-in's page");

  // From here on the view should do nothing of its own.
  ViewLog view;
  // The window's pages, across the hand-over to a second view.
  e2e::EveryView watched([&](WebKitWebView *v) { return view.watch(v); });
  view.mark();
  Timings away;
  Timings back;
  for (int i = 1; i <= crm_flips; ++i) {
    const std::string n = "flip " + std::to_string(i);
    if (!flip(w.view, route_down, false, n + ", away", away))
      break;
    e2e::check(view.steps_since_mark() == 0 && view.uri_changes_since_mark() == 0,
               n + ", away: no navigation");
    if (!flip(w.view, route_up, true, n + ", back", back))
      break;
    e2e::check(view.steps_since_mark() == 0 && view.uri_changes_since_mark() == 0,
               n + ", back: no navigation");
    e2e::check_eq(e2e::eval(w.view, "location.href"), "\"" + crm + "\"",
                  n + ": the page is still the CRM's");
  }
  away.print("network away");
  back.print("network back");

  // Watched for a while after the last return, as the "online" event could
  // have started something late.
  e2e::pump(1.5);
  e2e::check_eq(webkit_web_view_get_uri(w.view), crm, "the window stays on the CRM");
  e2e::check(view.steps_since_mark() == 0, "no load started at all during the flips (" +
                                               std::to_string(view.steps_since_mark()) +
                                               " load steps)");
  e2e::check(view.uri_changes_since_mark() == 0, "the view's URI never changed");
  e2e::check(view.splash_loads() == 0, "the splash page never came back");
  e2e::check_eq(frontend::requests_in_any_order(log), "GET /\nGET /api/health\n",
                "no further probe and no second request for the CRM page");
  e2e::check_eq(e2e::eval(w.view, "document.title"), "\"Stand-in CRM\"",
                "the stand-in's page is still shown");
}

} // namespace

int main() {
  const char *mode = std::getenv("FRONTEND_FLIPS_MODE");
  const char *route_up = std::getenv("FRONTEND_ROUTE_UP");
  const char *route_down = std::getenv("FRONTEND_ROUTE_DOWN");
  const std::string which = mode ? mode : "";
  const char *cert = std::getenv("FRONTEND_TLS_CERT");
  const char *key = std::getenv("FRONTEND_TLS_KEY");
  const char *log = std::getenv("FRONTEND_STANDIN_LOG");
  if (!route_up || !route_down ||
      !((which == "splash" && cert && key) || (which == "crm" && log))) {
    std::fprintf(stderr, "frontend_flips: run it through frontend_test.py\n");
    return 2;
  }

  if (which == "crm") {
    return e2e::run_scenario(
        [&](e2e::Window &w) { flips_after_the_hand_over(w, log, route_up, route_down); });
  }
  // Listening before the window opens: the page's first probe comes 400 ms
  // after it loads.
  HoldingServer server(cert, key);
  if (!server.failure().empty()) {
    std::printf("FAIL: precondition: the CRM server listens on 127.0.0.1:443: %s\n",
                server.failure().c_str());
    return 1;
  }
  return e2e::run_scenario(
      [&](e2e::Window &w) { flips_while_the_splash_waits(w, server, route_up, route_down); });
}
