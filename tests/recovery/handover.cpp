// The production front end handing over to the hosted CRM's host, inside a
// network namespace where that host is this machine's 127.0.0.1:443. Run by
// recovery_test.py, which makes the namespace, the certificates and the
// route commands, and names them in the environment:
//
//   RECOVERY_MODE     probe | load | certificate | network | ahead | ahead_unseen |
//                     ahead_moved | ahead_failed | ahead_login
//   RECOVERY_CERT, RECOVERY_KEY
//                     the server's certificate (PEM): signed by the CA the
//                     namespace trusts, or for "certificate" by one it does not
//   RECOVERY_ROUTE_UP, RECOVERY_ROUTE_DOWN
//                     commands that add and delete the default route
//
// probe        the server takes the probe and never answers it: the splash
//              page hands over once the probe's ten seconds are up
// load         the server never answers the page: the splash page stays,
//              connecting (the CRM's view, with nothing committed, not mapped
//              beneath it), until the load's thirty seconds are up, then the
//              shell's page; Retry brings the page once the server answers,
//              and so does a retry by itself after a later such load
// certificate  a certificate nobody here trusts: the not-secure page, no way
//              past it and no further connection
// network      the network taken away after the hand-over: a navigation shows
//              the shell's page, retries by itself at its intervals only, and
//              when the network returns the page comes by itself
// ahead        the CRM's page is loaded ahead, hidden, while the splash page
//              waits: it reads "hidden", runs its timers, is laid out at the
//              window's size, and what it asks for without a user's gesture
//              (a permission, a download, printing, a dialog) comes only when
//              the hand-over shows it, loaded once; its downloaded file is in
//              the Downloads folder only then
// ahead_unseen the same requests, and the window closes before the hand-over:
//              nothing is shown, and the Downloads folder is left empty
// ahead_moved  the page loaded ahead asks for a permission and goes on to
//              another page while hidden: when shown, the request is not put
//              to the user for the page shown then
// ahead_failed the load ahead is refused (a redirect to a host the window does
//              not go to): nothing of it is shown, and the hand-over loads
//              afresh, where the shell's page for it applies
// ahead_login  the CRM asks for a name and password as it is loaded ahead:
//              its log-in dialog comes at once, without waiting for the
//              splash page
// ahead_paint  the CRM's page loaded ahead draws its content a second after
//              it can first be seen: the window, sampled frame by frame,
//              shows the splash page until the CRM's content, never a blank
#include "recovery_support.hpp"

#include "../e2e/dialogs.hpp"
#include "../e2e/e2e_bridge_support.hpp"
#include "../support/files.hpp"
#include "lib/downloads.hpp"
#include "shell/gtk/handover.hpp"

#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace recovery_test;

const std::string crm = "https://" CRM_HOST;
constexpr const char *splash = "morvane://localhost/";
constexpr const char *connecting = "Connecting…";

std::string page(const std::string &title) {
  return "<!DOCTYPE html><title>" + title + "</title><h1>" + title + "</h1>";
}

void go(WebKitWebView *view, const std::string &url) {
  e2e::eval(view, "location.href = " + e2e::bridge::json::string(url) + "; true");
}

// Whether the window still shows the splash page in its connecting state.
bool splash_connecting(WebKitWebView *view) {
  const Shown s = shown(view);
  return s.href == splash && s.status == connecting;
}

std::string calls_origin_of_refused_call(WebKitWebView *view, const std::string &what) {
  std::vector<morvane::bridge::CallRecord> calls;
  morvane::bridge::observe_calls(
      [&calls](const morvane::bridge::CallRecord &r) { calls.push_back(r); });
  e2e::check_eq(e2e::bridge::call(view, "plugin:window|title"),
                e2e::bridge::refused("plugin:window|title"), "the bridge refuses " + what);
  morvane::bridge::observe_calls(nullptr);
  return calls.size() == 1 ? calls[0].origin : "";
}

// The probe is held; the hand-over comes when its ten seconds are up. The
// CRM's page is loaded ahead while the splash page waits, so its request may
// come before the probe's: the hand-over is when the window shows it.
void probe(e2e::Window &w, Server &server) {
  if (!e2e::wait_until([&] { return server.count("/api/health") == 1; }, 20)) {
    e2e::check(false, "precondition failed: the probe reaches the server");
    return;
  }
  double probed = 0;
  for (const auto &r : server.requests()) {
    if (r.path == "/api/health")
      probed = r.at;
  }
  e2e::pump(5.0);
  e2e::check(splash_connecting(w.view), "5 s into the held probe the splash page is connecting");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 25),
             "the window shows the CRM");
  const double handed_over = now_seconds();
  std::printf("the CRM was shown %.1f s after the probe arrived\n", handed_over - probed);
  e2e::check(handed_over - probed >= 8.0 && handed_over - probed <= 20.0,
             "the hand-over came when the probe's ten seconds were up");
  e2e::check(server.count("/") == 1, "the page was requested once");
  e2e::check(server.count("/api/health") == 1, "one probe");
}

// The page is held: the splash page waits, then the shell's page at 30 s.
void load(e2e::Window &w, Server &server) {
  const std::string timed_out = "Could not reach Morvane CRM: the server did not answer in time.";
  if (!e2e::wait_until([&] { return server.count("/") == 1; }, 20)) {
    e2e::check(false, "precondition failed: the hand-over reaches the server");
    return;
  }
  Navigations navigations(w.view);
  const double asked = server.requests().back().at;
  e2e::wait_until([&] { return now_seconds() - asked > 20; }, 25);
  e2e::check(splash_connecting(w.view), "20 s into the unanswered load the splash page is still "
                                        "on screen, connecting");
  // Nothing of the CRM has committed: its view is not even mapped beneath the
  // splash page, which the window would otherwise draw at every frame and
  // whose first picture the engine makes the window wait for.
  WebKitWebView *prepared = morvane::gtk::prepared_view(w.view);
  e2e::check(prepared != nullptr && !gtk_widget_get_mapped(GTK_WIDGET(prepared)),
             "the CRM's view, whose page has not committed, is not mapped beneath the splash page");
  e2e::check(e2e::wait_until([&] { return shown(w.view).status == timed_out; }, 25),
             "the shell's page says the server did not answer in time");
  const double failed = now_seconds();
  std::printf("the shell's page came %.1f s after the page was requested\n", failed - asked);
  // The time runs from the start of the load, a little before the request
  // arrives.
  e2e::check(failed - asked >= 27.0, "not before the thirty seconds were up");
  e2e::check_eq(shown(w.view).href, crm + "/", "it stands for the CRM's address");
  e2e::check_eq(calls_origin_of_refused_call(w.view, "the shell's page"), crm,
                "its calls carry the CRM's origin");

  // The server answers again; Retry brings the CRM.
  server.release("/");
  e2e::eval(w.view, "document.getElementById('retry').click(); true");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 15),
             "Retry brings the CRM page");
  e2e::check(server.count("/") == 2, "the held request and the retry reached the server");

  // A later navigation that never commits, then a retry by itself.
  server.hold("/deals");
  go(w.view, crm + "/deals");
  if (!e2e::wait_until([&] { return server.count("/deals") == 1; }, 15)) {
    e2e::check(false, "precondition failed: the navigation reaches the server");
    return;
  }
  const double deals_asked = server.requests().back().at;
  e2e::check(e2e::wait_until([&] { return shown(w.view).status == timed_out; }, 45),
             "after thirty seconds the shell's page again");
  e2e::check(now_seconds() - deals_asked >= 27.0, "not before the thirty seconds were up");
  e2e::check_eq(shown(w.view).href, crm + "/deals", "it stands for the address that failed");
  server.release("/deals");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM deals"; }, 20),
             "a retry by itself brings the page once the server answers");
  e2e::check(server.count("/deals") == 2, "one retry reached the server");
  e2e::check(navigations.to(splash).empty(), "the splash page never came back");
}

// Accepts TLS connections on 127.0.0.1:443 with a certificate the client will
// refuse, counting them.
class TlsListener {
public:
  TlsListener(GTlsCertificate *certificate) : certificate_(certificate) {
    service_ = g_socket_service_new();
    GInetAddress *loopback = g_inet_address_new_from_string("127.0.0.1");
    GSocketAddress *address = g_inet_socket_address_new(loopback, 443);
    GError *error = nullptr;
    listening_ =
        g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &error);
    if (error) {
      std::printf("listen: %s\n", error->message);
      g_error_free(error);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
    g_socket_service_start(service_);
  }
  ~TlsListener() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    for (GIOStream *c : connections_)
      g_object_unref(c);
  }
  TlsListener(const TlsListener &) = delete;
  TlsListener &operator=(const TlsListener &) = delete;

  bool listening() const { return listening_; }
  int accepted() const { return int(connections_.size()); }

private:
  static gboolean incoming(GSocketService *, GSocketConnection *connection, GObject *,
                           gpointer data) {
    auto *self = static_cast<TlsListener *>(data);
    GIOStream *tls =
        g_tls_server_connection_new(G_IO_STREAM(connection), self->certificate_, nullptr);
    if (!tls)
      return TRUE;
    self->connections_.push_back(tls);
    g_tls_connection_handshake_async(
        G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer) {
          g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr);
        },
        nullptr);
    return TRUE;
  }

  GTlsCertificate *certificate_;
  GSocketService *service_ = nullptr;
  bool listening_ = false;
  std::vector<GIOStream *> connections_;
};

void certificate_case(e2e::Window &w, TlsListener &listener) {
  const std::string not_secure = "The connection to Morvane CRM is not secure: the server's "
                                 "certificate could not be verified.";
  Navigations navigations(w.view);
  const bool appeared = e2e::wait_until([&] { return shown(w.view).status == not_secure; }, 40);
  e2e::check(appeared, "the shell's page says the connection is not secure");
  if (!appeared) {
    WebKitWebView *view = w.view;
    const char *uri = view ? webkit_web_view_get_uri(view) : nullptr;
    std::printf("the window shows a view at %s, %s\n", uri ? uri : "(no address)",
                view && webkit_web_view_is_loading(view) ? "loading" : "not loading");
  }
  const Shown s = shown(w.view);
  e2e::check_eq(s.href, crm + "/", "it stands for the CRM's address");
  e2e::check_eq(s.button, "Try again", "its one button tries again, with the same checks");
  e2e::check_eq(e2e::eval(w.view, "document.querySelectorAll('button, a, form, input').length"),
                "1", "nothing else on the page to act on: no way past the check");
  picture(w.view, picture_path("not-secure"));
  const int connections = listener.accepted();
  const std::size_t tries = navigations.to(crm + "/").size();
  std::printf("connections so far: %d; navigations to the CRM: %zu\n", connections, tries);
  e2e::check(connections >= 1, "the server saw the failed connection");

  // Nothing happens by itself.
  e2e::pump(8.0);
  e2e::check(listener.accepted() == connections, "no further connection while the page is shown (" +
                                                     std::to_string(listener.accepted()) + ")");
  e2e::check(navigations.to(crm + "/").size() == tries, "no retry by itself");
  e2e::check_eq(shown(w.view).status, not_secure, "the page stays");
  e2e::check_eq(calls_origin_of_refused_call(w.view, "the not-secure page"), crm,
                "its calls carry the CRM's origin");
  e2e::check(webkit_web_view_get_tls_info(w.view, nullptr, nullptr) == FALSE,
             "the view holds no certificate accepted for the page");
}

// The network goes away after the hand-over and comes back.
void network(e2e::Window &w, Server &server, const char *route_up, const char *route_down) {
  const std::string no_network =
      "Could not reach Morvane CRM: this computer is not connected to a network.";
  if (!e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 30)) {
    e2e::check(false, "precondition failed: the window shows the CRM");
    return;
  }

  // What the system reports: the shell reads the same monitor.
  GNetworkMonitor *monitor = g_network_monitor_get_default();
  double available_at = 0;
  const gulong watch =
      g_signal_connect(monitor, "network-changed",
                       G_CALLBACK(+[](GNetworkMonitor *, gboolean available, gpointer data) {
                         if (available && *static_cast<double *>(data) == 0)
                           *static_cast<double *>(data) = now_seconds();
                       }),
                       &available_at);
  struct Disconnect {
    GNetworkMonitor *monitor;
    gulong id;
    ~Disconnect() { g_signal_handler_disconnect(monitor, id); }
  } disconnect{monitor, watch};

  // The network goes, and with it the server. Its host is this machine here:
  // connections the engine keeps, and the address it keeps for the name,
  // would reach it without any network, so it stops for as long.
  server.stop();
  if (!e2e::run_command(route_down) ||
      !e2e::wait_until([&] { return !g_network_monitor_get_network_available(monitor); }, 30)) {
    e2e::check(false, "precondition failed: the system reports the network gone");
    return;
  }
  Navigations navigations(w.view);
  const std::string deals = crm + "/deals";
  go(w.view, deals);
  e2e::check(e2e::wait_until([&] { return shown(w.view).status == no_network; }, 20),
             "the shell's page says the computer is not connected to a network");
  e2e::check_eq(shown(w.view).href, deals, "it stands for the address that failed");

  // Three retries by themselves, 3, 6 and 12 s after each failure.
  e2e::check(e2e::wait_until([&] { return navigations.to(deals).size() >= 4; }, 60),
             "three retries by themselves while the network is away");
  std::vector<double> tries = navigations.to(deals);
  e2e::check(e2e::wait_until(
                 [&] {
                   return navigations.finished_after(tries.back()) &&
                          !webkit_web_view_is_loading(w.view) && shown(w.view).status == no_network;
                 },
                 20),
             "each fails, and the page is shown again");
  const double last_failure = now_seconds();
  tries = navigations.to(deals);
  std::printf("navigations to the failed address at");
  for (double t : tries)
    std::printf(" %.1f", t - tries.front());
  std::printf(" s\n");
  if (tries.size() == 4) {
    e2e::check(tries[2] - tries[1] >= 5.5 && tries[3] - tries[2] >= 11.5,
               "the intervals grow: about 6, then 12 s");
  } else {
    e2e::check(false, "no navigation besides the timed retries while the network is away (" +
                          std::to_string(tries.size()) + ")");
  }

  // The network comes back: the next timed retry would be 24 s away; the
  // system's report of the network brings the page well before.
  available_at = 0;
  if (!server.start()) {
    e2e::check(false, "precondition failed: the server listens again");
    return;
  }
  if (!e2e::run_command(route_up) || !e2e::wait_until([&] { return available_at != 0; }, 30)) {
    e2e::check(false, "precondition failed: the system reports the network back within 30 s");
    return;
  }
  std::printf("the system reported the network %.1f s after the last failure\n",
              available_at - last_failure);
  if (available_at - last_failure > 18) {
    e2e::check(false, "precondition failed: the network was reported back too late to tell "
                      "its retry from the timed one");
    return;
  }
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM deals"; }, 15),
             "the page comes back without user action");
  tries = navigations.to(deals);
  e2e::check(tries.size() == 5, "one navigation after the network came back (" +
                                    std::to_string(tries.size()) + " in all)");
  if (tries.size() == 5)
    e2e::check(tries[4] - available_at < 5.0, "it followed the system's report at once (" +
                                                  std::to_string(tries[4] - available_at) + " s)");
  e2e::check(server.count("/deals") == 1, "the server was asked for the page once");
  e2e::check_eq(shown(w.view).href, deals, "at the address that failed");
}

// The CRM's page for the load ahead: what it sees of itself, and what it asks
// of the user. A hidden page has no user's gesture (a script the test runs
// would count as one), so it asks from its own load event: its location, a
// download and printing; the dialog, which holds its script until answered,
// comes from its own timer once the test has read the page. (The probe is
// held for its ten seconds: what the scenario does before the hand-over must
// fit in them.) The engine itself keeps a hidden page's request for its
// location until the page is visible; without a gesture it refuses
// notifications outright.
const char *const ahead_page = R"(<!DOCTYPE html><title>CRM home</title><h1>CRM home</h1>
<script>
  window.seen = { first: document.visibilityState, width: innerWidth, height: innerHeight,
                  ticks: 0, changes: [] };
  setInterval(() => {
    seen.ticks++;
    if (seen.sayNow && !seen.said) {
      seen.said = true;
      fetch("/saying").finally(() => {
        alert("A word from the CRM");
        seen.alerted = true;
      });
    }
  }, 50);
  document.addEventListener("visibilitychange", () => seen.changes.push(document.visibilityState));
  addEventListener("load", () => {
    seen.gesture = navigator.userActivation ? navigator.userActivation.hasBeenActive : "unknown";
    navigator.geolocation.getCurrentPosition(() => { seen.permission = "granted"; },
                                             error => { seen.permission = error.code; });
    const a = document.createElement("a");
    a.href = "/report.csv";
    a.download = "report.csv";
    document.body.append(a);
    a.click();
    setTimeout(() => { window.print(); fetch("/asked"); }, 0);
  });
</script>)";

// A page loaded ahead that asks for a permission and then, still hidden, goes
// on to another document, which starts a download. The engine gives the shell
// a hidden page's permission request only for a user's gesture (above): the
// test's script, which counts as one, stands for it.
const char *const moving_page = R"(<!DOCTYPE html><title>CRM home</title><h1>CRM home</h1>
<script>
  window.ask = () => {
    Notification.requestPermission();
    setTimeout(() => { location.href = "/next"; }, 200);
    return true;
  };
</script>)";
const char *const next_page = R"(<!DOCTYPE html><title>CRM next</title><h1>CRM next</h1>
<script>
  addEventListener("load", () => {
    const a = document.createElement("a");
    a.href = "/report.csv";
    a.download = "report.csv";
    document.body.append(a);
    a.click();
  });
</script>)";
const std::string report = "name,phone\n";

GtkWidget *mapped_named(e2e::Window &w, const char *name) {
  GtkWidget *widget = e2e::find_named(GTK_WIDGET(w.window), name);
  return widget && gtk_widget_get_mapped(widget) ? widget : nullptr;
}

GtkWidget *script_dialog(e2e::Window &w) {
  GtkWidget *dialog = e2e::find_widget(GTK_WIDGET(w.window), [](GtkWidget *c) {
    return std::string(G_OBJECT_TYPE_NAME(c)).find("ScriptDialog") != std::string::npos;
  });
  return dialog && gtk_widget_is_drawable(dialog) ? dialog : nullptr;
}

// The Downloads folder of the test's own home.
std::string downloads_folder() { return std::string(g_get_home_dir()) + "/Downloads"; }

// What the user sees in the Downloads folder: its entries but the shell's
// hidden staging folders.
std::vector<std::string> visible_downloads() {
  std::vector<std::string> out;
  for (const std::string &name : test_files::entries(downloads_folder())) {
    if (name.rfind(std::string(morvane::downloads::staging_prefix), 0) != 0)
      out.push_back(name);
  }
  return out;
}

// Whether the report has been written in full, in a staging folder or in the
// Downloads folder itself.
bool report_written() {
  const std::string folder = downloads_folder();
  for (const std::string &name : test_files::entries(folder)) {
    std::string path = folder + "/" + name;
    if (name.rfind(std::string(morvane::downloads::staging_prefix), 0) == 0)
      path += "/" + std::string(morvane::downloads::staged_name);
    GStatBuf st;
    if (g_stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        std::size_t(st.st_size) == report.size())
      return true;
  }
  return false;
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names)
    out += (out.empty() ? "" : ", ") + n;
  return "[" + out + "]";
}

// Watches for the print dialog from inside the loop the dialog runs (it
// blocks whoever opened it): counts it, with whether the window showed the
// page loaded ahead then, and closes it as Cancel would.
struct PrintWatch {
  e2e::Window *w = nullptr;
  WebKitWebView *hidden = nullptr;
  int over_splash = 0;     // seen while the window showed the splash page
  int over_page = 0;       // seen once it showed the page that printed
  bool over_window = true; // each belonged to the main window
  guint source = 0;

  explicit PrintWatch(e2e::Window &window) : w(&window) { source = g_timeout_add(50, look, this); }
  ~PrintWatch() { g_source_remove(source); }
  PrintWatch(const PrintWatch &) = delete;
  PrintWatch &operator=(const PrintWatch &) = delete;

  static gboolean look(gpointer data) {
    auto *watch = static_cast<PrintWatch *>(data);
    const GType type = g_type_from_name("GtkPrintUnixDialog");
    GListModel *list = gtk_window_get_toplevels();
    for (guint i = 0; type && i < g_list_model_get_n_items(list); ++i) {
      auto *window = static_cast<GtkWindow *>(g_list_model_get_item(list, i));
      if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        const bool page_shown = watch->hidden && watch->w->view.get() == watch->hidden;
        ++(page_shown ? watch->over_page : watch->over_splash);
        watch->over_window =
            watch->over_window && gtk_window_get_transient_for(window) == watch->w->window;
        e2e::answer_dialog(GTK_WIDGET(window), GTK_RESPONSE_CANCEL);
      }
      g_object_unref(window);
    }
    return G_SOURCE_CONTINUE;
  }
};

// The page loaded ahead, once it has made its requests: null when it did not
// within the held probe's time (a failed precondition).
WebKitWebView *hidden_page_asked(e2e::Window &w, Server &server) {
  if (!e2e::wait_until([&] { return server.count("/api/health") == 1; }, 20)) {
    e2e::check(false, "precondition failed: the probe reaches the server");
    return nullptr;
  }
  WebKitWebView *hidden = morvane::gtk::prepared_view(w.view);
  // Nothing is run in the page before it has asked: the server hears of it.
  const bool asked =
      hidden &&
      e2e::wait_until(
          [&] { return server.count("/report.csv") == 1 && server.count("/asked") == 1; }, 20);
  e2e::check(asked, "the CRM's page loads ahead while the splash page waits, and from its load "
                    "event asks for a permission, a download and printing");
  if (!asked)
    return nullptr;
  e2e::check(splash_connecting(w.view), "the window still shows the splash page");
  e2e::check_eq(e2e::eval(hidden, "seen.gesture"), "false",
                "the page asked without a user's gesture");
  return hidden;
}

// The probe is held, so the splash page waits while the page loads ahead.
void ahead(e2e::Window &w, Server &server) {
  PrintWatch prints(w);
  WebKitWebView *hidden = hidden_page_asked(w, server);
  if (!hidden)
    return;
  prints.hidden = hidden;
  e2e::check(server.count("/") == 1, "requested once");
  e2e::check_eq(e2e::eval(hidden, "[seen.first, document.visibilityState]"),
                R"(["hidden","hidden"])", "the page reads hidden");
  e2e::check_eq(e2e::eval(hidden, "[seen.width, seen.height]"),
                e2e::eval(w.view, "[innerWidth, innerHeight]"),
                "laid out at the window's size from its first script on");
  const std::string ticks = e2e::eval(hidden, "seen.ticks");
  e2e::check(e2e::wait_until([&] { return e2e::eval(hidden, "seen.ticks") != ticks; }, 5),
             "its timers run");

  // A dialog holds the page's script until it is answered: it comes last,
  // from the page's timer.
  e2e::check(e2e::wait_until(report_written, 8), "its download is written in full");
  e2e::check_eq(e2e::eval(hidden, "seen.sayNow = true; true"), "true",
                "the hidden page is told to open a dialog");
  // (The page's script is held by the dialog from then on: the server hears
  // of it.)
  e2e::check(e2e::wait_until([&] { return server.count("/saying") == 1; }, 8),
             "its timer opens the dialog");
  e2e::pump(1.0);
  e2e::check(!mapped_named(w, "morvane-permission-prompts"), "no permission bar while hidden");
  e2e::check(!mapped_named(w, "morvane-downloads"), "no downloads panel while hidden");
  e2e::check(!script_dialog(w), "no dialog while hidden");
  e2e::check(prints.over_splash == 0,
             "no print dialog over the splash page (" + std::to_string(prints.over_splash) + ")");
  e2e::check(visible_downloads().empty(),
             "nothing in the Downloads folder while hidden: " + joined(visible_downloads()));
  e2e::check(splash_connecting(w.view), "the splash page is still shown");

  server.release("/api/health");
  e2e::check(e2e::wait_until([&] { return w.view.get() == hidden; }, 15),
             "the hand-over shows the page loaded ahead");
  e2e::check(e2e::wait_until([&] { return mapped_named(w, "morvane-downloads"); }, 10),
             "its download is in the panel now");
  e2e::check_eq(joined(visible_downloads()), "[report.csv]",
                "and its file in the Downloads folder, with no staging folder left");
  e2e::check(e2e::wait_until([&] { return prints.over_page == 1; }, 15),
             "its print dialog is shown now");
  e2e::check(prints.over_window, "over the main window");
  e2e::check(e2e::wait_until([&] { return script_dialog(w) != nullptr; }, 10),
             "its dialog is shown now");
  // An alert's one button answers it.
  if (GtkWidget *dialog = script_dialog(w)) {
    const std::vector<GtkWidget *> buttons = all_of(dialog, GTK_TYPE_BUTTON);
    if (buttons.size() == 1)
      g_signal_emit_by_name(buttons.front(), "clicked");
    else
      e2e::check(false, "precondition failed: the alert has one button (" +
                            std::to_string(buttons.size()) + ")");
  }
  e2e::check_eq(settled(w, "seen.alerted"), "true", "the dialog answers the page");
  // The page's script ran on once the dialog was answered.
  e2e::check(e2e::wait_until([&] { return mapped_named(w, "morvane-permission-prompts"); }, 10),
             "its request for its location is asked in the bar now");
  const std::string visible = R"(["visible","visible"])";
  e2e::wait_until(
      [&] {
        return e2e::eval(w.view, "[document.visibilityState, seen.changes.join()]") == visible;
      },
      5);
  e2e::check_eq(e2e::eval(w.view, "[document.visibilityState, seen.changes.join()]"), visible,
                "the page reads visible once shown, and was told so");
  e2e::check_eq(shown(w.view).title, "CRM home", "the window shows the CRM");
  e2e::check(server.count("/") == 1, "the page was requested once");
}

// The window closes before the splash page hands over: nothing the page
// loaded ahead asked for reached the user. (The Downloads folder is looked at
// once the shell has ended: main.)
void ahead_unseen(e2e::Window &w, Server &server) {
  PrintWatch prints(w);
  WebKitWebView *hidden = hidden_page_asked(w, server);
  if (!hidden)
    return;
  e2e::check(e2e::wait_until(report_written, 8), "its download is written in full");
  e2e::pump(0.5);
  e2e::check(prints.over_splash == 0, "no print dialog over the splash page");
  e2e::check(!mapped_named(w, "morvane-permission-prompts"), "no permission bar");
  e2e::check(!mapped_named(w, "morvane-downloads"), "no downloads panel");
  e2e::check(visible_downloads().empty(),
             "nothing in the Downloads folder: " + joined(visible_downloads()));
  e2e::check(splash_connecting(w.view),
             "the splash page is still shown as the window closes (within the held probe's "
             "ten seconds)");
}

// The page loaded ahead asks for a permission and goes on to another
// document while hidden: when shown, that request is not put to the user
// for the document shown then.
void ahead_moved(e2e::Window &w, Server &server) {
  if (!e2e::wait_until([&] { return server.count("/api/health") == 1; }, 20)) {
    e2e::check(false, "precondition failed: the probe reaches the server");
    return;
  }
  WebKitWebView *hidden = morvane::gtk::prepared_view(w.view);
  if (!hidden ||
      !e2e::wait_until([&] { return e2e::eval(hidden, "typeof ask") == "\"function\""; }, 20)) {
    e2e::check(false, "precondition failed: the CRM's page loads ahead");
    return;
  }
  e2e::check_eq(e2e::eval(hidden, "ask()"), "true", "the hidden page asks for a permission");
  const bool moved = e2e::wait_until(
      [&] {
        return server.count("/next") == 1 && server.count("/report.csv") == 1 && report_written();
      },
      20);
  e2e::check(moved, "the page loaded ahead asks for a permission, goes on to another page, "
                    "and that one's download is written");
  if (!moved)
    return;
  e2e::check(splash_connecting(w.view), "the window still shows the splash page");
  server.release("/api/health");
  e2e::check(e2e::wait_until([&] { return w.view.get() == hidden; }, 15),
             "the hand-over shows the page loaded ahead");
  e2e::check_eq(shown(w.view).title, "CRM next", "at the page it went on to");
  // What was held comes in the order it was asked: the request before the
  // download.
  e2e::check(e2e::wait_until([&] { return mapped_named(w, "morvane-downloads"); }, 10),
             "the download the page shown asked for is in the panel");
  e2e::check(!e2e::wait_until([&] { return mapped_named(w, "morvane-permission-prompts"); }, 2),
             "no permission bar: the document that asked is gone");
}

// The load ahead is refused; the hand-over loads afresh. (Within the held
// probe's ten seconds, after which the splash page hands over anyway.)
void ahead_failed(e2e::Window &w, Server &server) {
  WebKitWebView *first_hidden = morvane::gtk::prepared_view(w.view);
  if (!first_hidden || !e2e::wait_until([&] { return server.count("/api/health") == 1; }, 20)) {
    e2e::check(false, "precondition failed: the probe reaches the server");
    return;
  }
  const bool replaced =
      e2e::wait_until([&] { return morvane::gtk::prepared_view(w.view) != first_hidden; }, 20);
  WebKitWebView *fresh = morvane::gtk::prepared_view(w.view);
  if (replaced && !fresh) {
    e2e::check(false, "precondition failed: the load ahead was refused within the held probe's "
                      "ten seconds (the splash page handed over first)");
    return;
  }
  e2e::check(replaced, "the refused load ahead is thrown away with its view");
  e2e::check(fresh && webkit_web_view_get_uri(fresh) == nullptr,
             "no page of the shell's was loaded in the hidden view");
  e2e::check(splash_connecting(w.view), "the splash page is still shown, connecting");
  e2e::check(server.count("/") == 1, "one request ahead");

  server.release("/api/health");
  const std::string elsewhere =
      "Could not open Morvane CRM: the server sent the window to a site it does not open.";
  e2e::check(e2e::wait_until([&] { return shown(w.view).status == elsewhere; }, 20),
             "the hand-over loads afresh, and the shell's page says why it failed");
  e2e::check_eq(shown(w.view).href, crm + "/", "it stands for the CRM's address");
  e2e::check(server.count("/") == 2, "the load ahead and the hand-over's own");
}

// The CRM asks for a name and password as its page loads ahead.
void ahead_login(e2e::Window &w, Server &server) {
  e2e::check(e2e::wait_until([&] { return login_dialog(w) != nullptr; }, 20),
             "the log-in dialog comes at once");
  // The probe is held: the splash page has not handed over.
  const char *uri = webkit_web_view_get_uri(w.view);
  e2e::check(uri && std::string(uri) == crm + "/",
             "without waiting for the splash page's hand-over: the window shows the CRM's view");
  GtkWidget *dialog = login_dialog(w);
  if (!dialog)
    return;
  e2e::check(gtk_widget_is_ancestor(dialog, GTK_WIDGET(w.view.get())),
             "in the view the window shows");
  GtkWidget *button = fill_login(dialog, "user", "secret");
  if (!button)
    return;
  server.route("/", 200, page("CRM home"));
  g_signal_emit_by_name(button, "clicked");
  e2e::check(e2e::wait_until([&] { return shown(w.view).title == "CRM home"; }, 15),
             "the name and password load the CRM's page");
}

// A page that, like a large single-page application, draws nothing until its
// script has built it: on its first frame (which a hidden page does not get)
// the script works for a second, then puts in its content, over the page's
// own colour.
const char *const slow_page = R"(<!DOCTYPE html><title>CRM home</title>
<style>html, body { margin: 0; height: 100%; background: rgb(200, 30, 160); }</style>
<script>
  requestAnimationFrame(() => {
    for (const start = Date.now(); Date.now() - start < 1000;);
    document.body.innerHTML = "<h1>CRM home</h1>";
  });
</script><body></body>)";

// What the window would draw now (the toolkit's own picture of it, in this
// process): the colour of a patch in its client area, and whether the whole
// picture is of that one colour, as an empty view is. Negative colours when
// no picture could be made at that moment.
struct Rgb {
  int r = -1, g = -1, b = -1;
  bool near(const Rgb &o) const {
    return std::abs(r - o.r) < 12 && std::abs(g - o.g) < 12 && std::abs(b - o.b) < 12;
  }
};
struct Sample {
  double at = 0;
  Rgb patch;
  bool uniform = false;
};

Sample window_picture(GtkWindow *window) {
  Sample out;
  out.at = now_seconds();
  GtkWidget *widget = GTK_WIDGET(window);
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  if (width <= 0 || height <= 0 || !renderer)
    return out;
  auto paintable = morvane::adopt(gtk_widget_paintable_new(widget));
  GtkSnapshot *snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(paintable.get()), snapshot, width, height);
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  if (!node)
    return out;
  // The lower part of the window: clear of the title bar the toolkit may draw.
  const int top = height / 4;
  const graphene_rect_t area = GRAPHENE_RECT_INIT(0, float(top), float(width), float(height - top));
  GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &area);
  gsk_render_node_unref(node);
  if (!texture)
    return out;
  const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
  std::vector<guchar> pixels(std::size_t(w) * std::size_t(h) * 4);
  gdk_texture_download(texture, pixels.data(), std::size_t(w) * 4);
  g_object_unref(texture);
  // Cairo's memory format: B, G, R, A. The patch: near the left edge, mid-height.
  const std::size_t at = (std::size_t(h / 2) * std::size_t(w) + std::size_t(w / 8)) * 4;
  out.patch = {pixels[at + 2], pixels[at + 1], pixels[at]};
  out.uniform = true;
  for (std::size_t i = 0; i + 3 < pixels.size() && out.uniform; i += 4)
    out.uniform = std::abs(int(pixels[i + 2]) - out.patch.r) < 12 &&
                  std::abs(int(pixels[i + 1]) - out.patch.g) < 12 &&
                  std::abs(int(pixels[i]) - out.patch.b) < 12;
  return out;
}

// The CRM's page draws a second after it can be seen: the window, sampled at
// every turn of the main loop, shows the splash page until it shows the CRM's
// page, and nothing else between them.
void ahead_paint(e2e::Window &w, Server &server) {
  if (!e2e::wait_until([&] { return server.count("/api/health") == 1; }, 20) ||
      !e2e::wait_until([&] { return server.count("/") == 1; }, 20)) {
    e2e::check(false, "precondition failed: the probe and the load ahead reach the server");
    return;
  }
  const Rgb crm_colour{200, 30, 160};
  // The splash page has content of its own: its picture is not of one colour.
  if (!e2e::wait_until(
          [&] {
            const Sample s = window_picture(w.window);
            return s.patch.r >= 0 && !s.uniform && !s.patch.near(crm_colour);
          },
          10)) {
    e2e::check(false, "precondition failed: the window's picture shows the splash page");
    return;
  }
  WebKitWebView *first = w.view;
  std::vector<Sample> samples;
  server.release("/api/health");
  const double released = now_seconds();
  double shown_at = 0, crm_at = 0;
  e2e::wait_until(
      [&] {
        const Sample now = window_picture(w.window);
        samples.push_back(now);
        if (shown_at == 0 && w.view.get() != first)
          shown_at = now.at;
        if (crm_at == 0 && now.patch.near(crm_colour))
          crm_at = now.at;
        return crm_at != 0 && now.at - crm_at > 0.5;
      },
      20);
  e2e::check(crm_at != 0, "the window shows the CRM's page");
  // Blank: a picture of one colour that is not the CRM's (the splash page and
  // the CRM's page both show text).
  int blank = 0, pictured = 0;
  for (const Sample &s : samples) {
    if (s.patch.r < 0)
      continue; // no picture of the window at that moment
    ++pictured;
    if (s.uniform && !s.patch.near(crm_colour) && blank++ < 5)
      std::printf("%.3f s after the release: all rgb(%d, %d, %d)\n", s.at - released, s.patch.r,
                  s.patch.g, s.patch.b);
  }
  std::printf("%d of %zu samples pictured; the view taken %.2f s and the CRM's colour %.2f s after "
              "the release\n",
              pictured, samples.size(), shown_at - released, crm_at - released);
  e2e::check(pictured >= 10, "the window was sampled often");
  e2e::check(blank == 0, "no sample between the splash page and the CRM's page is blank (" +
                             std::to_string(blank) + ")");
  // The page takes a second to draw; the splash page's own hand-over comes
  // at once after the probe's answer.
  e2e::check(crm_at != 0 && crm_at - released < 1.0 + 3.0,
             "the CRM is shown within the second it takes to draw, and a margin");
}

GTlsCertificate *load_certificate(const char *cert, const char *key) {
  GError *error = nullptr;
  GTlsCertificate *certificate = g_tls_certificate_new_from_files(cert, key, &error);
  if (!certificate) {
    std::printf("certificate: %s\n", error->message);
    g_error_free(error);
  }
  return certificate;
}

} // namespace

int main() {
  const char *mode_env = std::getenv("RECOVERY_MODE");
  const char *cert = std::getenv("RECOVERY_CERT");
  const char *key = std::getenv("RECOVERY_KEY");
  const char *route_up = std::getenv("RECOVERY_ROUTE_UP");
  const char *route_down = std::getenv("RECOVERY_ROUTE_DOWN");
  const std::string mode = mode_env ? mode_env : "";
  const std::vector<std::string> modes = {
      "probe",        "load",        "certificate",  "network",     "ahead",
      "ahead_unseen", "ahead_moved", "ahead_failed", "ahead_login", "ahead_paint"};
  if (!cert || !key || !route_up || !route_down ||
      std::find(modes.begin(), modes.end(), mode) == modes.end()) {
    std::fprintf(stderr, "recovery_handover: run it through recovery_test.py\n");
    return 2;
  }
  GTlsCertificate *certificate = load_certificate(cert, key);
  if (!certificate) {
    std::printf("FAIL: precondition failed: the server's certificate loads\n");
    return 1;
  }
  // Downloads go to the Downloads folder of a home of the test's own.
  char *home = g_dir_make_tmp("morvane-handover-home-XXXXXX", nullptr);
  g_setenv("HOME", home, TRUE);
  const bool loads_ahead = mode.rfind("ahead", 0) == 0;

  // Listening before the window opens: the first probe comes 400 ms after
  // the splash page loads.
  int status = 1;
  if (mode == "certificate") {
    TlsListener listener(certificate);
    if (!listener.listening()) {
      std::printf("FAIL: precondition failed: a server listens on 127.0.0.1:443\n");
    } else {
      status = e2e::run_scenario([&](e2e::Window &w) { certificate_case(w, listener); });
    }
  } else {
    Server server(443, certificate);
    server.route("/api/health", 200, "{}");
    server.route("/", 200, page("CRM home"));
    server.route("/deals", 200, page("CRM deals"));
    if (mode == "probe" || loads_ahead)
      server.hold("/api/health");
    if (mode == "load")
      server.hold("/");
    if (mode == "ahead" || mode == "ahead_unseen")
      server.route("/", 200, ahead_page);
    if (mode == "ahead_moved") {
      server.route("/", 200, moving_page);
      server.route("/next", 200, next_page);
    }
    server.route("/report.csv", 200, report);
    if (mode == "ahead_paint")
      server.route("/", 200, slow_page);
    if (mode == "ahead_failed")
      server.route("/", 302, "", {{"Location", "https://elsewhere.example/"}});
    if (mode == "ahead_login")
      server.route("/", 401, page("CRM says: please log in"),
                   {{"WWW-Authenticate", "Basic realm=\"Morvane CRM\""}});
    if (!server.listening()) {
      std::printf("FAIL: precondition failed: a server listens on 127.0.0.1:443\n");
    } else {
      status = e2e::run_scenario([&](e2e::Window &w) {
        if (mode == "probe")
          probe(w, server);
        else if (mode == "load")
          load(w, server);
        else if (mode == "ahead")
          ahead(w, server);
        else if (mode == "ahead_unseen")
          ahead_unseen(w, server);
        else if (mode == "ahead_moved")
          ahead_moved(w, server);
        else if (mode == "ahead_failed")
          ahead_failed(w, server);
        else if (mode == "ahead_login")
          ahead_login(w, server);
        else if (mode == "ahead_paint")
          ahead_paint(w, server);
        else
          network(w, server, route_up, route_down);
      });
    }
  }
  // The page never shown left nothing in the Downloads folder, not even a
  // staging folder: the shell has ended.
  if (mode == "ahead_unseen") {
    const auto left = test_files::entries(downloads_folder());
    if (!left.empty()) {
      std::printf("FAIL: the Downloads folder is empty after the shell ended: %s\n",
                  joined(left).c_str());
      status = 1;
    }
  }
  e2e::remove_tree(home);
  g_free(home);
  g_object_unref(certificate);
  return status;
}
