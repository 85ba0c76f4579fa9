#include "lib/handover.hpp"
#include "lib/navigation.hpp"
#include "lib/recovery.hpp"
#include "navigation_cases.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using navigation_cases::expand;

struct Case {
  const char *what;
  std::string_view current;
  std::string_view target;
  std::string_view announced;
  bool prepared;
};

constexpr Case kCases[] = {
    {"the splash page hands over to the CRM", "morvane://localhost/", "https://{crm}/",
     "https://{crm}/", true},
    {"to a development server on this machine", "morvane://localhost/", "http://localhost:3100/",
     "http://localhost:3100/", true},
    {"from another embedded page", "morvane://localhost/docs/guide.html", "https://{crm}/",
     "https://{crm}/", true},
    {"not announced: a frame's navigation", "morvane://localhost/", "https://{crm}/", "", false},
    {"announced for another address", "morvane://localhost/", "https://{crm}/x", "https://{crm}/",
     false},
    {"the filter refuses the target", "morvane://localhost/", "https://evil.example/",
     "https://evil.example/", false},
    {"a private-network address", "morvane://localhost/", "http://192.168.1.20:3100/",
     "http://192.168.1.20:3100/", false},
    {"between embedded pages", "morvane://localhost/", "morvane://localhost/config.js",
     "morvane://localhost/config.js", false},
    {"the CRM's own navigations", "https://{crm}/", "https://{crm}/contacts",
     "https://{crm}/contacts", false},
    {"a page shown for a failed address", "https://{crm}/", "https://{crm}/", "https://{crm}/",
     false},
    {"a blank page", "about:blank", "https://{crm}/", "https://{crm}/", false},
    {"not a URL", "morvane://localhost/", "https://", "https://", false},
    {"empty", "morvane://localhost/", "", "", false},
};

TEST(GoesToPreparedView, Table) {
  const auto allows = [](std::string_view url) { return morvane::allow_navigation(url); };
  for (const Case &c : kCases) {
    const std::string current = expand(std::string(c.current));
    const std::string target = expand(std::string(c.target));
    const std::string announced = expand(std::string(c.announced));
    EXPECT_EQ(morvane::handover::goes_to_prepared_view(current, target, announced, allows),
              c.prepared)
        << c.what;
  }
}

TEST(GoesToPreparedView, WithoutFilterNothingIsTaken) {
  EXPECT_FALSE(morvane::handover::goes_to_prepared_view(
      "morvane://localhost/", expand("https://{crm}/"), expand("https://{crm}/"), {}));
}

// The view that takes the hand-over shows no document until the CRM's first
// one commits: a load that ends without one would leave the splash page
// waiting for ever, so every end but a cancellation gets a page of the
// shell's, at once.
namespace rec = morvane::recovery;

struct EndCase {
  const char *what;
  std::string_view url;
  std::string_view domain;
  int code;
  bool stopped_for_time;
  bool answer_is_file;
  bool nothing_shown;
  std::optional<rec::Page> expected;
};

constexpr std::string_view webkit_policy = "WebKitPolicyError";
constexpr std::string_view webkit_network = "WebKitNetworkError";
constexpr int interrupted = 102;  // WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
constexpr int content_rule = 104; // a redirect the navigation rules refused
constexpr int cancelled = 302;    // WEBKIT_NETWORK_ERROR_CANCELLED

rec::Page not_opened(rec::Reason reason) { return rec::Page{rec::PageKind::NotOpened, reason}; }

TEST(HandoverViewLoadEnds, PageTable) {
  using rec::Reason;
  const EndCase cases[] = {
      {"204 No Content", "https://{crm}/", webkit_policy, interrupted, false, false, true,
       not_opened(Reason::NoPage)},
      {"a file, saved to the downloads", "https://{crm}/", webkit_policy, interrupted, false, true,
       true, not_opened(Reason::SentFile)},
      {"a redirect to a single sign-on host the filter refuses", "https://{crm}/", webkit_policy,
       content_rule, false, false, true, not_opened(Reason::SentElsewhere)},
      {"a development server on this machine", "http://127.0.0.1:3100/", webkit_policy, interrupted,
       false, false, true, not_opened(Reason::NoPage)},
      {"the engine's own failure", "https://{crm}/", webkit_network, 399, false, false, true,
       not_opened(Reason::NoPage)},
      {"an answer that cannot be read", "https://{crm}/", "soup-session-error-quark", 0, false,
       false, true, not_opened(Reason::NoPage)},
      // A cancellation: another load took its place and goes on.
      {"cancelled", "https://{crm}/", webkit_network, cancelled, false, false, true, std::nullopt},
      {"cancelled by GIO", "https://{crm}/", "g-io-error-quark", G_IO_ERROR_CANCELLED, false, false,
       true, std::nullopt},
      // The connection's own failures keep their pages.
      {"stopped by the time limit", "https://{crm}/", webkit_network, cancelled, true, false, true,
       rec::Page{rec::PageKind::LostConnection, Reason::TimedOut}},
      {"refused", "https://{crm}/", "g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, false, false,
       true, rec::Page{rec::PageKind::LostConnection, Reason::Refused}},
      {"a certificate nobody trusts", "https://{crm}/", "g-tls-error-quark",
       G_TLS_ERROR_BAD_CERTIFICATE, false, false, true, rec::Page{rec::PageKind::NotSecure}},
      // Addresses the filter does not admit, and the embedded pages: nothing.
      {"an embedded page", "morvane://localhost/", webkit_policy, interrupted, false, false, true,
       std::nullopt},
      {"another host", "https://intranet.example/", webkit_policy, content_rule, false, false, true,
       std::nullopt},
      // A view that shows a page keeps it, as before.
      {"a file from a page", "https://{crm}/", webkit_policy, interrupted, false, true, false,
       std::nullopt},
      {"a refused redirect from a page", "https://{crm}/", webkit_policy, content_rule, false,
       false, false, std::nullopt},
      {"204 from a page", "https://{crm}/", webkit_policy, interrupted, false, false, false,
       std::nullopt},
  };
  for (const EndCase &c : cases) {
    const std::string url = expand(std::string(c.url));
    rec::LoadFailure failure{url, c.domain, c.code, false, c.stopped_for_time, true};
    failure.nothing_shown = c.nothing_shown;
    failure.answer_is_file = c.answer_is_file;
    const std::optional<rec::Page> page = rec::page_for(failure);
    ASSERT_EQ(page.has_value(), c.expected.has_value()) << c.what;
    if (page) {
      EXPECT_EQ(*page, *c.expected) << c.what;
    }
  }
}

TEST(HandoverViewLoadEnds, PageSaysWhyAndOffersRetryOnly) {
  struct Text {
    rec::Reason reason;
    const char *status;
  };
  const Text cases[] = {
      {rec::Reason::NoPage, "Could not open Morvane CRM: the server's answer has no page to show."},
      {rec::Reason::SentFile,
       "Could not open Morvane CRM: the server sent a file instead of a page."},
      {rec::Reason::SentElsewhere,
       "Could not open Morvane CRM: the server sent the window to a site it does not open."},
  };
  for (const Text &c : cases) {
    const std::string html = rec::page_html(not_opened(c.reason));
    EXPECT_NE(html.find(std::string("<p id=\"status\" role=\"status\" aria-live=\"polite\">") +
                        c.status + "</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<button id=\"retry\">Retry</button>"), std::string::npos) << html;
    // The same answer would come again: no retries by themselves.
    EXPECT_EQ(html.find("by itself"), std::string::npos) << html;
  }
  EXPECT_FALSE(rec::retries_by_itself(rec::PageKind::NotOpened));
}

// The page loaded ahead: only the address the app-local page's own script
// names, with a network, over http(s), and where the filter goes.
struct PreloadCase {
  const char *what;
  std::string_view current;
  std::string_view named;
  bool online;
  bool loaded_ahead;
};

constexpr PreloadCase kPreloadCases[] = {
    {"the splash page names the hosted CRM", "morvane://localhost/", "https://{crm}", true, true},
    {"a development server on this machine", "morvane://localhost/", "http://localhost:3100", true,
     true},
    {"no network: the page goes offline, nothing is requested", "morvane://localhost/",
     "https://{crm}", false, false},
    {"the page names nothing", "morvane://localhost/", "", true, false},
    {"a page that is not app-local", "https://{crm}/", "https://{crm}", true, false},
    {"an address the filter refuses", "morvane://localhost/", "https://evil.example", true, false},
    {"a private-network address", "morvane://localhost/", "http://192.168.1.20:3100", true, false},
    {"not http(s)", "morvane://localhost/", "file:///etc/passwd", true, false},
    {"not a URL", "morvane://localhost/", "https://", true, false},
};

TEST(PreloadTarget, Table) {
  const auto allows = [](std::string_view url) { return morvane::allow_navigation(url); };
  for (const PreloadCase &c : kPreloadCases) {
    const std::string named = expand(std::string(c.named));
    const auto target =
        morvane::handover::preload_target(expand(std::string(c.current)), named, c.online, allows);
    EXPECT_EQ(target.has_value(), c.loaded_ahead) << c.what;
    if (target) {
      EXPECT_EQ(*target, named) << c.what;
    }
  }
  EXPECT_FALSE(
      morvane::handover::preload_target("morvane://localhost/", expand("https://{crm}"), true, {}))
      << "without a filter nothing is loaded ahead";
}

TEST(AtHandover, Table) {
  using morvane::handover::AtHandover;
  using morvane::handover::Preload;
  struct Row {
    const char *what;
    Preload state;
    std::string_view preloaded;
    std::string_view target;
    AtHandover expected;
  };
  const Row rows[] = {
      {"loaded ahead and committed: shown at once", Preload::Committed, "https://crm/",
       "https://crm/", AtHandover::ShowNow},
      {"still loading: shown when it commits, not loaded twice", Preload::Loading, "https://crm/",
       "https://crm/", AtHandover::ShowOnCommit},
      {"thrown away (failed, offline): loaded afresh", Preload::None, "", "https://crm/",
       AtHandover::LoadAfresh},
      {"the page goes elsewhere than what was loaded", Preload::Committed, "https://crm/",
       "https://crm/login", AtHandover::LoadAfresh},
      {"the same host, another scheme", Preload::Committed, "http://crm/", "https://crm/",
       AtHandover::LoadAfresh},
  };
  for (const Row &r : rows)
    EXPECT_EQ(morvane::handover::at_handover(r.state, r.preloaded, r.target), r.expected) << r.what;
}

// What the user sees of each request the page loaded ahead can make while the
// splash page is shown. The rows list what a page can do (not the kinds the
// code knows), each with its classification and what the user must see: a
// request the shell forgets to hold, or holds as something that is shown at
// once, fails here. (A file chooser, full screen and a new window need a
// user's gesture, which a hidden page never has: the engine refuses them.)
TEST(WhileHidden, WhatTheUserSeesOfEachRequest) {
  using morvane::handover::HiddenAnswer;
  using morvane::handover::HiddenAsk;
  enum class Seen {
    OnlyWithThePage, // nothing over the splash page; it comes when the page is shown
    AtOnce,          // the page is shown at once, with it
  };
  struct Row {
    const char *page_does;
    HiddenAsk ask;
    Seen seen;
  };
  const Row rows[] = {
      {"Notification.requestPermission(): the permission bar", HiddenAsk::Permission,
       Seen::OnlyWithThePage},
      {"geolocation, camera, microphone, screen capture: the permission bar", HiddenAsk::Permission,
       Seen::OnlyWithThePage},
      {"alert(), confirm(), prompt(): the engine's dialog in the view", HiddenAsk::ScriptDialog,
       Seen::OnlyWithThePage},
      {"window.print(): the print dialog over the window", HiddenAsk::Print, Seen::OnlyWithThePage},
      {"a link with `download`, or an answer saved as a file: the panel's row and the file in "
       "the Downloads folder",
       HiddenAsk::Download, Seen::OnlyWithThePage},
      {"new Notification() with a kept Allow: a desktop notification", HiddenAsk::Notification,
       Seen::OnlyWithThePage},
      {"the server asks for a name and password: the engine's log-in dialog, which belongs to "
       "the load",
       HiddenAsk::Authentication, Seen::AtOnce},
  };
  for (const Row &r : rows) {
    const Seen seen = morvane::handover::while_hidden(r.ask) == HiddenAnswer::WaitsUntilShown
                          ? Seen::OnlyWithThePage
                          : Seen::AtOnce;
    EXPECT_EQ(seen, r.seen) << r.page_does;
  }
}

// When the prepared view takes the window from the first page, which stays on
// screen until then: a committed page that has drawn, or one that has had its
// few seconds; the log-in dialog at once, whatever else.
TEST(MayTakeWindow, Table) {
  using morvane::handover::Reveal;
  struct RevealCase {
    const char *what;
    Reveal state;
    bool takes;
  };
  const RevealCase cases[] = {
      {"nothing yet", {false, false, false, false}, false},
      {"committed, nothing drawn: the first page stays", {true, false, false, false}, false},
      {"committed and drawn", {true, true, false, false}, true},
      {"committed, nothing drawn in the few seconds", {true, false, true, false}, true},
      // The time runs from the commit: without one there is nothing to show.
      {"the time is up before any commit", {false, false, true, false}, false},
      {"a drawing reported for no committed document", {false, true, false, false}, false},
      {"the server asks for a name and password before any page",
       {false, false, false, true},
       true},
      {"a log-in request after the commit", {true, false, false, true}, true},
  };
  for (const RevealCase &c : cases)
    EXPECT_EQ(morvane::handover::may_take_window(c.state), c.takes) << c.what;
}

} // namespace
