// Top-level navigations are filtered in the engine, redirects included, and
// frames are not: the navigation filter's own table of verdicts, loaded in the
// main frame, is refused exactly where the filter refuses it; a server redirect to a host the
// filter does not admit is stopped before that host is contacted; an iframe of
// such a host loads. All of it with a compiled rule list that admits
// everything planted in the profile's cache folder beforehand, where a
// program of the user's could put one: the shell must not take it up.
#include "harness.hpp"

#include "lib/navigation.hpp"
#include "navigation_cases.hpp"
#include "shell/gtk/navigation_rules.hpp"

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

struct LoadWatch {
  int finished = 0;
};

using e2e::js_string;

// From the app-local page, has the page navigate its main frame to `url` and
// tells whether the navigation was refused: the page is still there once the
// load has ended. (The rules hold for loads that pages start; the shell's own
// loads are its first page only.)
bool refused(e2e::Window &w, LoadWatch &watch, const std::string &url) {
  webkit_web_view_load_uri(w.view, "morvane://localhost/");
  e2e::wait_for_page(w.view, "morvane://localhost/");
  // A mark on the document: it is gone once any page replaces it, the same
  // URL again included.
  e2e::eval(w.view, "window.__stays = true; true");
  watch.finished = 0;
  e2e::eval(w.view, "location.href = " + js_string(url) + "; true");
  e2e::wait_until([&] { return watch.finished > 0; }, 10);
  e2e::pump(0.2);
  return std::string(webkit_web_view_get_uri(w.view)) == "morvane://localhost/" &&
         e2e::eval(w.view, "window.__stays === true") == "true";
}

// A row of the filter's table as this test loads it, or nothing for a row the
// engine cannot take as a top-level load of a server's page (not a URL, a NUL,
// schemes other than http, https and the app-local one) or that would leave
// the machine (an admitted https host: the hosted servers). Admitted loopback
// rows go to the admitted server's landing page; refused rows on [::1] go to
// the other server, which must then never be contacted.
std::optional<std::string> engine_row(const navigation_cases::Case &row, int admitted_port,
                                      int other_port) {
  const std::string url = navigation_cases::expand(std::string(row.url));
  if (url.find('\0') != std::string::npos)
    return std::nullopt;
  static const std::regex parts(
      R"(^([A-Za-z]+)://((?:[^/@]*@)?(\[[^\]]*\]|[^/:@]+))(:\d+)?(/.*)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, parts))
    return std::nullopt;
  std::string scheme = m[1].str();
  for (char &c : scheme)
    c = g_ascii_tolower(c);
  if (scheme != "http" && scheme != "https" && scheme != "morvane")
    return std::nullopt;
  if (!row.allowed) {
    if (m[3] == "[::1]")
      return m[1].str() + "://" + m[2].str() + ":" + std::to_string(other_port) + "/after";
    return url;
  }
  if (scheme == "https")
    return std::nullopt;
  if (scheme == "http")
    return m[1].str() + "://" + m[2].str() + ":" + std::to_string(admitted_port) + "/landing";
  return url;
}

// Compiles `rules` into the engine's store in `dir` under `id`, as any program
// of the user's can.
bool plant_compiled_rules(const std::string &dir, const std::string &id, const std::string &rules) {
  auto store = morvane::adopt(webkit_user_content_filter_store_new(dir.c_str()));
  struct Job {
    bool done = false, saved = false;
  } job;
  GBytes *bytes = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store.get(), id.c_str(), bytes, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *j = static_cast<Job *>(data);
        WebKitUserContentFilter *filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
        j->saved = filter != nullptr;
        if (filter)
          webkit_user_content_filter_unref(filter);
        j->done = true;
      },
      &job);
  g_bytes_unref(bytes);
  while (!job.done)
    g_main_context_iteration(nullptr, TRUE);
  return job.saved;
}

// A rule list that blocks nothing, compiled into the profile's cache folder
// under every name the window's rules could be looked up by there.
bool plant_widened_rules(const std::string &profile) {
  const std::string dir = profile + "/XDG_CACHE_HOME/com.morvane.crm/navigation-rules";
  const std::string widened =
      R"([{"trigger":{"url-filter":"^never-a-scheme:"},"action":{"type":"block"}}])";
  const std::string real = morvane::gtk::navigation_content_rules(morvane::admitted_destinations());
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, real.c_str(), -1);
  const std::string named = "navigation-main-" + std::string(digest, 16);
  g_free(digest);
  bool planted = true;
  for (const std::string &id : {named, std::string("navigation-main")})
    planted = plant_compiled_rules(dir, id, widened) && planted;
  return planted;
}

// The rules for a host must compile, whatever its spelling: GLib's escaper
// puts a backslash before each of its special characters, and the engine's
// url-filter dialect has to read every such escape as the character itself
// (an unescaped "|" or "[", say, it refuses or reads as syntax). The last
// host holds every character GLib escapes; the control shows that the engine
// does refuse such text unescaped, so a compile that succeeds says something.
void check_hosts_compile() {
  const struct {
    const char *what;
    std::string_view host;
  } hosts[] = {
      {"dots and hyphens", "crm-eu.morvane-test.example"},
      {"an IPv4 address", "10.0.0.2"},
      {"a punycode label", "xn--mrvane-bua.example"},
      {"every character GLib escapes", ".^$*+?()[]{}|\\"},
  };
  for (const auto &c : hosts) {
    const morvane::AdmittedDestination admitted[] = {{"https", c.host}};
    const auto compiled = morvane::gtk::compile_navigation_rules("hosts", admitted);
    e2e::check(compiled.ok(), std::string("the rules for a host with ") + c.what + " compile" +
                                  (compiled.ok() ? "" : ": " + compiled.error().message));
  }
  char *dir = g_dir_make_tmp("morvane-e2e-rules-control-XXXXXX", nullptr);
  e2e::check(!plant_compiled_rules(
                 dir, "control",
                 R"([{"trigger":{"url-filter":"^https://a|b/"},"action":{"type":"block"}}])"),
             "control: the engine refuses a url-filter with an unescaped \"|\"");
  e2e::remove_tree(dir);
  g_free(dir);
}

} // namespace

int main() {
  check_hosts_compile();

  e2e::LoopbackServer admitted;     // 127.0.0.1: admitted over plain http
  e2e::LoopbackServer other("::1"); // [::1]: a host the filter does not admit
  admitted.route("/landing", {200, "text/html", "<p id=l>landing</p>", {}});
  admitted.route("/redirect-away", {302, "text/plain", "", {{"Location", other.url("/after")}}});
  admitted.route("/redirect-home",
                 {302, "text/plain", "", {{"Location", admitted.url("/landing")}}});
  admitted.route("/with-frame",
                 {200,
                  "text/html",
                  "<p id=l>framed</p><iframe src=\"" + other.url("/frame") + "\"></iframe>",
                  {}});
  other.route("/frame", {200, "text/html", "<p>inside the frame</p>", {}});
  other.route("/after", {200, "text/html", "<p>should never be reached</p>", {}});

  char *profile = g_dir_make_tmp("morvane-e2e-rules-XXXXXX", nullptr);
  g_setenv("E2E_PROFILE_DIR", profile, TRUE);
  e2e::check(plant_widened_rules(profile),
             "precondition: a rule list admitting everything is planted in the cache folder");

  const int status = e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");

    LoadWatch watch;
    // The window's views: an admitted row may come in the view of the hand-over.
    e2e::EveryView watched([&watch](WebKitWebView *view) {
      return std::vector<gulong>{
          g_signal_connect(view, "load-changed",
                           G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED)
                               ++static_cast<LoadWatch *>(data)->finished;
                           }),
                           &watch)};
    });

    // Each row goes through the engine; its verdict must be the filter's.
    // Only loopback hosts are ever contacted: the other rows are refused
    // before any lookup, or the row fails.
    int admitted_rows = 0;
    int refused_rows = 0;
    for (const navigation_cases::Case &row : navigation_cases::kCases) {
      const std::optional<std::string> url = engine_row(row, admitted.port(), other.port());
      if (!url)
        continue;
      const bool expected_refused = !morvane::allow_navigation(*url);
      ++(expected_refused ? refused_rows : admitted_rows);
      e2e::check(expected_refused == !row.allowed,
                 *url + ": the filter's verdict is the table's for " + std::string(row.url));
      e2e::check(refused(w, watch, *url) == expected_refused,
                 *url + (expected_refused ? " is refused" : " is admitted"));
    }
    e2e::check(admitted_rows > 0 && refused_rows > 0,
               "admitted and refused rows of the table reach the engine");
    e2e::check(!other.received("/after"), "the host the filter refuses was never contacted");

    // From a page on an admitted server: a redirect away is stopped before
    // the other host is contacted, and the page stays.
    webkit_web_view_load_uri(w.view, admitted.url("/landing").c_str());
    e2e::check(e2e::wait_for_page(w.view, admitted.url("/landing")), "the landing page loads");
    e2e::eval(w.view, "location.href = " + js_string(admitted.url("/redirect-away")) + "; true");
    e2e::check(e2e::wait_until([&] { return admitted.received("/redirect-away"); }, 10),
               "the redirecting server is asked");
    e2e::pump(1.5);
    e2e::check(!other.received("/after"), "the redirect target is never contacted");
    e2e::check_eq(e2e::eval(w.view, "document.getElementById('l').textContent"), "\"landing\"",
                  "the page stays as it was after the refused redirect");

    // A redirect to an admitted destination is followed.
    e2e::eval(w.view, "location.href = " + js_string(admitted.url("/redirect-home")) + "; true");
    e2e::check(e2e::wait_until(
                   [&] {
                     int n = 0;
                     for (const auto &r : admitted.requests())
                       n += r.path == "/landing";
                     return n >= 2;
                   },
                   10),
               "an admitted redirect is followed");

    // Frames are not filtered: an iframe of the refused host loads.
    webkit_web_view_load_uri(w.view, admitted.url("/with-frame").c_str());
    e2e::check(e2e::wait_until([&] { return other.received("/frame"); }, 10),
               "the iframe of a host the filter refuses loads");
    e2e::check(e2e::wait_for_page(w.view, admitted.url("/with-frame")),
               "the framing page is shown");
  });
  e2e::remove_tree(profile);
  g_free(profile);
  return status;
}
