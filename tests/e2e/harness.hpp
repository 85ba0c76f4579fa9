// In-process end-to-end harness: runs the shell's own run/setup path with a
// real window and web view on the X display from the environment, and drives
// the page from a scenario function on the main loop. Each scenario gets a
// temporary profile and its own loopback servers.
#pragma once

#include "app/app.hpp"
#include "base/glib_ptr.hpp"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// Records a failed check; the scenario goes on and the process fails at the end.
void check(bool ok, const std::string &what);
#define E2E_CHECK(cond) ::e2e::check((cond), #cond)
void check_eq(const std::string &actual, const std::string &expected, const std::string &what);

// Spins the main loop until `done` holds or `seconds` have passed.
bool wait_until(const std::function<bool()> &done, double seconds);
// Spins the main loop for `seconds`.
void pump(double seconds);

// The web view a window shows at the moment of use: after the hand-over the
// shell shows a second view in place of the first, so it is looked up each
// time (null once the window is gone).
class CurrentView {
public:
  CurrentView() = default;
  explicit CurrentView(std::string label) : label_(std::move(label)) {}
  WebKitWebView *get() const;
  operator WebKitWebView *() const { return get(); }

private:
  std::string label_;
};

struct Window {
  GtkWindow *window = nullptr;
  CurrentView view;
};

// Handlers on every web view of the program: those the windows show now and
// those the shell makes later (the view that takes a window's hand-over), so
// that an observer follows a window's pages across the hand-over. `attach`
// connects the handlers to one view and returns their ids; all are
// disconnected when this object goes (from the views still alive).
class EveryView {
public:
  using Attach = std::function<std::vector<gulong>(WebKitWebView *view)>;
  explicit EveryView(Attach attach);
  ~EveryView();
  EveryView(const EveryView &) = delete;
  EveryView &operator=(const EveryView &) = delete;

private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

// The window with `label`, if it is open.
std::optional<Window> find_window(const char *label);

// Runs `script` in the page's main frame and returns the result as JSON, or
// "error: <message>" when it threw. Waits for promises when the script is an
// async function body (`await` allowed) if `async_body` is set.
std::string eval(WebKitWebView *view, const std::string &script, bool async_body = false);

// Runs a command line (words split as the shell would, the program looked up
// on PATH) to its end; true when it exits with status 0. Prints why not.
bool run_command(const char *command_line);

// Removes a file, or a folder and everything in it; symbolic links are
// removed, not followed.
void remove_tree(const std::string &path);

// A JavaScript string literal of `text`, every character escaped as needed.
std::string js_string(std::string_view text);

// Has the page's script make a link to `href` and click it, as a page starts
// a download or a navigation of its own; with `download`, the link carries
// that download attribute. True when the script ran.
bool click_link(WebKitWebView *view, std::string_view href,
                std::optional<std::string_view> download = std::nullopt);

// The engine's picture of the view's visible area, or null when none came
// within `seconds`.
morvane::GObjectPtr<GdkTexture> view_snapshot(WebKitWebView *view, double seconds = 15);

// Waits until the page at `uri_prefix` has finished loading.
bool wait_for_page(WebKitWebView *view, const std::string &uri_prefix, double seconds = 15);
// The same for the view the window shows at each moment: across the hand-over.
bool wait_for_page(const CurrentView &view, const std::string &uri_prefix, double seconds = 15);

// A plain-http server on 127.0.0.1 with a free port, answering from a table
// of paths and recording every request it receives.
class LoopbackServer {
public:
  struct Reply {
    int status = 200;
    std::string content_type = "text/html";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body; // as received, a POST's form data say
  };

  // Listens on `address` ("127.0.0.1", or "::1" for a server on a host name
  // the navigation filter does not admit).
  explicit LoopbackServer(const char *address = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;

  void route(const std::string &path, Reply reply);
  std::string url(const std::string &path = "/") const;
  int port() const { return port_; }
  std::vector<Request> requests() const;
  bool received(const std::string &path) const;

private:
  static void handle(SoupServer *, SoupServerMessage *, const char *, GHashTable *, gpointer);
  SoupServer *server_ = nullptr;
  int port_ = 0;
  std::string host_; // as written in URLs
  std::map<std::string, Reply> routes_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// Runs the shell with `table` as its embedded front end and calls `scenario`
// once the main window exists. Closes the window afterwards and returns the
// process exit status: 0 when run ended normally and every check passed.
int run_scenario(const std::function<void(Window &)> &scenario,
                 std::optional<morvane::AssetTable> table = std::nullopt);

// The first widget of `root`'s tree (`root` included, at any depth) for which
// `match` holds, or null (also for a null `root`).
GtkWidget *find_widget(GtkWidget *root, const std::function<bool(GtkWidget *)> &match);

// The first one whose widget name is `name`.
GtkWidget *find_named(GtkWidget *root, const char *name);

} // namespace e2e
