#include "assets/asset_table.hpp"
#include "lib/build_config.hpp"
#include "lib/recovery.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace morvane::recovery;
using namespace std::chrono_literals;

const std::string crm = std::string("https://") + morvane::build::crm_host + "/deals/7";
const std::string site = std::string("https://") + morvane::build::site_host + "/";
const std::string loopback = "http://127.0.0.1:3100/contacts";

constexpr const char *io = "g-io-error-quark";
constexpr const char *resolver = "g-resolver-error-quark";
constexpr const char *tls = "g-tls-error-quark";
constexpr const char *webkit_network = "WebKitNetworkError";
constexpr const char *webkit_policy = "WebKitPolicyError";
constexpr int webkit_cancelled = 302; // WEBKIT_NETWORK_ERROR_CANCELLED

struct FailureCase {
  const char *what;
  std::string url;
  const char *domain;
  int code;
  bool certificate_refused;
  bool stopped_for_time;
  bool network_available;
  std::optional<Page> expected;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.what; }

class PageFor : public testing::TestWithParam<FailureCase> {};

TEST_P(PageFor, Decides) {
  const FailureCase &c = GetParam();
  const std::optional<Page> page = page_for(LoadFailure{
      c.url, c.domain, c.code, c.certificate_refused, c.stopped_for_time, c.network_available});
  ASSERT_EQ(page.has_value(), c.expected.has_value());
  if (page) {
    EXPECT_EQ(*page, *c.expected);
  }
}

Page lost(Reason reason) { return Page{PageKind::LostConnection, reason}; }
const Page not_secure{PageKind::NotSecure};

INSTANTIATE_TEST_SUITE_P(
    Table, PageFor,
    testing::Values(
        // Failures of the network on admitted destinations: the reason says which.
        FailureCase{"refused", loopback, io, G_IO_ERROR_CONNECTION_REFUSED, false, false, true,
                    lost(Reason::Refused)},
        FailureCase{"reset by the peer", crm, io, G_IO_ERROR_CONNECTION_CLOSED, false, false, true,
                    lost(Reason::Interrupted)},
        FailureCase{"closed before an answer", crm, io, G_IO_ERROR_PARTIAL_INPUT, false, false,
                    true, lost(Reason::Interrupted)},
        FailureCase{"not connected", site, io, G_IO_ERROR_NOT_CONNECTED, false, false, true,
                    lost(Reason::Interrupted)},
        FailureCase{"socket time-out", crm, io, G_IO_ERROR_TIMED_OUT, false, false, true,
                    lost(Reason::TimedOut)},
        FailureCase{"name not found", crm, resolver, G_RESOLVER_ERROR_NOT_FOUND, false, false, true,
                    lost(Reason::HostNotFound)},
        FailureCase{"name lookup failed for now", crm, resolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE,
                    false, false, true, lost(Reason::HostNotFound)},
        FailureCase{"host not found by the socket layer", crm, io, G_IO_ERROR_HOST_NOT_FOUND, false,
                    false, true, lost(Reason::HostNotFound)},
        FailureCase{"host unreachable", crm, io, G_IO_ERROR_HOST_UNREACHABLE, false, false, true,
                    lost(Reason::Unreachable)},
        FailureCase{"network unreachable", crm, io, G_IO_ERROR_NETWORK_UNREACHABLE, false, false,
                    true, lost(Reason::NoNetwork)},
        // Without a network, a failed look-up or route is the missing network.
        FailureCase{"name not found without a network", crm, resolver, G_RESOLVER_ERROR_NOT_FOUND,
                    false, false, false, lost(Reason::NoNetwork)},
        FailureCase{"host unreachable without a network", crm, io, G_IO_ERROR_HOST_UNREACHABLE,
                    false, false, false, lost(Reason::NoNetwork)},
        FailureCase{"refused stays refused without a network", loopback, io,
                    G_IO_ERROR_CONNECTION_REFUSED, false, false, false, lost(Reason::Refused)},
        FailureCase{"localhost refused without a network", "http://localhost:3100/", io,
                    G_IO_ERROR_CONNECTION_REFUSED, false, false, false, lost(Reason::Refused)},
        FailureCase{"the CRM refused without a network", crm, io, G_IO_ERROR_CONNECTION_REFUSED,
                    false, false, false, lost(Reason::NoNetwork)},
        FailureCase{"the CRM reset without a network", crm, io, G_IO_ERROR_CONNECTION_CLOSED, false,
                    false, false, lost(Reason::NoNetwork)},
        FailureCase{"the time limit without a network", crm, webkit_network, webkit_cancelled,
                    false, true, false, lost(Reason::NoNetwork)},
        FailureCase{"the time limit on this machine without a network", loopback, webkit_network,
                    webkit_cancelled, false, true, false, lost(Reason::TimedOut)},
        FailureCase{"a certificate without a network", crm, tls, G_TLS_ERROR_BAD_CERTIFICATE, false,
                    false, false, not_secure},
        FailureCase{"cancelled without a network", crm, webkit_network, webkit_cancelled, false,
                    false, false, std::nullopt},
        // The shell's own time limit cancels the load; an ordinary cancel shows nothing.
        FailureCase{"stopped by the time limit", crm, webkit_network, webkit_cancelled, false, true,
                    true, lost(Reason::TimedOut)},
        FailureCase{"cancelled (superseded by another load)", crm, webkit_network, webkit_cancelled,
                    false, false, true, std::nullopt},
        FailureCase{"cancelled by GIO", crm, io, G_IO_ERROR_CANCELLED, false, false, true,
                    std::nullopt},
        // Certificates: reported by the engine or by the TLS layer.
        FailureCase{"certificate refused", crm, tls, G_TLS_ERROR_BAD_CERTIFICATE, false, false,
                    true, not_secure},
        FailureCase{"handshake failed", site, tls, G_TLS_ERROR_HANDSHAKE, false, false, true,
                    not_secure},
        FailureCase{"TLS errors reported, any error after", crm, io, G_IO_ERROR_CANCELLED, true,
                    false, true, not_secure},
        // Not the network's: the engine's own handling stays.
        FailureCase{"refused by the navigation rules", crm, webkit_policy, 104, false, false, true,
                    std::nullopt},
        FailureCase{"engine's generic failure", crm, webkit_network, 399, false, false, true,
                    std::nullopt},
        FailureCase{"HTTP parse error", crm, "soup-session-error-quark", 0, false, false, true,
                    std::nullopt},
        // Addresses the filter does not admit, and the embedded pages, never
        // get a page of the shell's.
        FailureCase{"embedded page", "morvane://localhost/", io, G_IO_ERROR_CONNECTION_REFUSED,
                    false, false, true, std::nullopt},
        FailureCase{"embedded page, time limit", "morvane://localhost/", webkit_network,
                    webkit_cancelled, false, true, true, std::nullopt},
        FailureCase{"embedded page, certificate", "morvane://localhost/", tls, 2, true, false, true,
                    std::nullopt},
        FailureCase{"CRM host over plain http", std::string("http://") + morvane::build::crm_host,
                    io, G_IO_ERROR_CONNECTION_REFUSED, false, false, true, std::nullopt},
        FailureCase{"another host", "https://intranet.example/", resolver,
                    G_RESOLVER_ERROR_NOT_FOUND, false, false, true, std::nullopt},
        FailureCase{"loopback over https", "https://127.0.0.1:3100/", tls, 2, true, false, true,
                    std::nullopt},
        FailureCase{"blank page", "about:blank", io, G_IO_ERROR_CONNECTION_REFUSED, false, false,
                    true, std::nullopt},
        FailureCase{"not a URL", "", io, G_IO_ERROR_CONNECTION_REFUSED, false, false, true,
                    std::nullopt}));

// A first load the engine cancelled by itself, in the view that takes the
// hand-over, is tried again; every other cancellation is left alone.
TEST(TriesAgainAtOnce, OnlyAnUnaskedCancelOfAFirstLoadOfAnAdmittedDestination) {
  struct Case {
    const char *what;
    std::string url;
    const char *domain;
    int code;
    bool stopped_for_time;
    bool nothing_shown;
    bool expected;
  };
  const Case table[] = {
      {"engine's cancel, nothing shown", crm, webkit_network, webkit_cancelled, false, true, true},
      {"GIO's cancel, nothing shown", loopback, io, G_IO_ERROR_CANCELLED, false, true, true},
      {"a page was shown before", crm, webkit_network, webkit_cancelled, false, false, false},
      {"the time limit stopped it", crm, webkit_network, webkit_cancelled, true, true, false},
      {"not a cancel", crm, io, G_IO_ERROR_CONNECTION_REFUSED, false, true, false},
      {"certificate refused", crm, tls, 2, false, true, false},
      {"not admitted", "https://elsewhere.example/", webkit_network, webkit_cancelled, false, true,
       false},
      {"embedded page", "morvane://localhost/", webkit_network, webkit_cancelled, false, true,
       false},
  };
  for (const Case &c : table) {
    LoadFailure f{c.url, c.domain, c.code, false, c.stopped_for_time, true, c.nothing_shown};
    EXPECT_EQ(tries_again_at_once(f), c.expected) << c.what;
  }
}

TEST(RetriesByItself, OnlyForALostConnection) {
  EXPECT_TRUE(retries_by_itself(PageKind::LostConnection));
  EXPECT_FALSE(retries_by_itself(PageKind::NotSecure));
  EXPECT_FALSE(retries_by_itself(PageKind::Stopped));
}

TEST(RetryDelay, DoublesFromAFewSecondsUpToAMinute) {
  const std::vector<std::pair<int, std::chrono::seconds>> table = {
      {1, 3s},
      {2, 6s},
      {3, 12s},
      {4, 24s},
      {5, 48s},
      {6, 60s},
      {7, 60s},
      {1000, 60s},
      // Nonsense counts get the first interval, never zero.
      {0, 3s},
      {-5, 3s}};
  for (const auto &[failures, delay] : table)
    EXPECT_EQ(retry_delay(failures), delay) << failures << " failures";
}

TEST(CrashRule, ReloadsOnceThenShowsTheNoticeAndHoldsAtTheThirdWithinAMinute) {
  using Action = CrashRule::Action;
  struct Case {
    const char *what;
    std::vector<std::chrono::seconds> crashes; // since the first
    std::vector<Action> actions;
  };
  const Case cases[] = {
      {"one crash", {0s}, {Action::Reload}},
      {"two within a minute", {0s, 30s}, {Action::Reload, Action::Notice}},
      {"two at once", {0s, 0s}, {Action::Reload, Action::Notice}},
      {"just under a minute apart", {0s, 59s}, {Action::Reload, Action::Notice}},
      {"a minute apart", {0s, 60s}, {Action::Reload, Action::Reload}},
      {"far apart", {0s, 3600s, 7200s}, {Action::Reload, Action::Reload, Action::Reload}},
      // The third within a minute: the notice's own process, or the page's
      // again right after Reload. No process is started by itself any more.
      {"three within a minute", {0s, 30s, 45s}, {Action::Reload, Action::Notice, Action::Hold}},
      {"three at once", {0s, 0s, 0s}, {Action::Reload, Action::Notice, Action::Hold}},
      // Every new process ends as it starts: after the notice, nothing more
      // is started by itself, whatever the user's Reload brings.
      {"every process ends at once",
       {0s, 0s, 0s, 1s, 2s, 10s, 20s},
       {Action::Reload, Action::Notice, Action::Hold, Action::Hold, Action::Hold, Action::Hold,
        Action::Hold}},
      // Counted within the minute before each end: older ends are forgotten.
      {"the first end older than a minute",
       {0s, 30s, 70s},
       {Action::Reload, Action::Notice, Action::Notice}},
      {"after the notice, much later",
       {0s, 30s, 100s},
       {Action::Reload, Action::Notice, Action::Reload}},
      {"held, then a quiet minute",
       {0s, 1s, 2s, 70s},
       {Action::Reload, Action::Notice, Action::Hold, Action::Reload}},
      {"held, then two within the next minute",
       {0s, 1s, 2s, 50s, 70s},
       {Action::Reload, Action::Notice, Action::Hold, Action::Hold, Action::Notice}},
  };
  const auto start = CrashRule::Clock::time_point{} + 1000h;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CrashRule rule;
    std::vector<Action> actions;
    for (const auto at : c.crashes)
      actions.push_back(rule.on_crash(start + at));
    EXPECT_EQ(actions, c.actions);
  }
}

TEST(HeldNotice, SaysWhyAndThatNothingStartsByItself) {
  const struct {
    ProcessEnd end;
    const char *status;
  } cases[] = {
      {ProcessEnd::Crashed, "This page stopped unexpectedly: its web process ended unexpectedly."},
      {ProcessEnd::MemoryLimit,
       "This page stopped unexpectedly: it used more memory than the system allows."},
  };
  for (const auto &c : cases) {
    const HeldNotice notice = held_notice(c.end);
    EXPECT_EQ(notice.status, c.status);
    EXPECT_EQ(notice.detail, "It stopped three times within a minute, so Morvane CRM does not "
                             "start it again by itself.");
    EXPECT_EQ(notice.button, "Reload");
  }
}

TEST(NoticeAddress, OwnAddressForRemotePagesBlankForEverythingElse) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {crm, crm},
      {loopback, loopback},
      {site, site},
      {"morvane://localhost/", "about:blank"},
      {"morvane://localhost/index.html", "about:blank"},
      {"about:blank", "about:blank"},
      {"", "about:blank"},
      {"https://intranet.example/", "about:blank"},
      {"blob:http://127.0.0.1:3100/0c4a", "about:blank"},
  };
  for (const auto &[url, address] : table)
    EXPECT_EQ(notice_address(url), address) << url;
}

// Every page in every variant.
std::vector<Page> all_pages() {
  std::vector<Page> pages = {Page{PageKind::NotSecure}, Page{PageKind::Stopped}};
  for (Reason r : {Reason::Refused, Reason::Interrupted, Reason::HostNotFound, Reason::TimedOut,
                   Reason::NoNetwork, Reason::Unreachable})
    pages.push_back(lost(r));
  return pages;
}

TEST(PageHtml, SplashStyleWithoutInlineHandlersOrStyleAttributes) {
  for (const Page &page : all_pages()) {
    const std::string html = page_html(page);
    SCOPED_TRACE(html);
    // The splash page's tile and button in the brand blue, its mark.
    EXPECT_NE(html.find("background: #0277b6; color: #fff;"), std::string::npos);
    EXPECT_NE(html.find(R"(<path d="M22 12h-4l-3 9L9 3l-3 9H2"/>)"), std::string::npos);
    EXPECT_NE(html.find("@media (prefers-color-scheme: dark)"), std::string::npos);
    EXPECT_NE(html.find("<title>Morvane CRM</title>"), std::string::npos);
    // Behaviour only from script: no handler or style attribute on any tag.
    EXPECT_FALSE(
        std::regex_search(html, std::regex(R"(<[^>]*\s(on[a-z]+|style)\s*=)", std::regex::icase)));
    // One style element, one script, one button that the script wires.
    auto count = [&](const std::string &needle) {
      std::size_t n = 0;
      for (auto pos = html.find(needle); pos != std::string::npos; pos = html.find(needle, pos + 1))
        ++n;
      return n;
    };
    EXPECT_EQ(count("<style"), 1u);
    EXPECT_EQ(count("<script"), 1u);
    EXPECT_EQ(count("<button id=\"retry\">"), 1u);
    EXPECT_NE(html.find("getElementById(\"retry\").addEventListener(\"click\""), std::string::npos);
    // Nothing of the embedded pages: no placeholder, no app-local address,
    // no outside resource.
    EXPECT_EQ(html.find("__SHELL_"), std::string::npos);
    EXPECT_EQ(html.find("morvane:"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
  }
}

// The content of the first <style> element of `html`, or nothing.
std::optional<std::string> style_of(const std::string &html) {
  const auto open = html.find("<style");
  if (open == std::string::npos)
    return std::nullopt;
  const auto begin = html.find('>', open);
  const auto end = html.find("</style>", open);
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    return std::nullopt;
  return html.substr(begin + 1, end - begin - 1);
}

// The pages look like the splash page the executable carries, in light and
// dark, because they carry its whole stylesheet; an edit of the splash
// page's style reaches them.
TEST(PageHtml, CarryTheSplashPagesWholeStylesheet) {
  const auto splash = morvane::embedded_asset_table().get("/index.html");
  ASSERT_TRUE(splash);
  const auto splash_style = style_of(*splash);
  ASSERT_TRUE(splash_style);
  ASSERT_NE(splash_style->find("prefers-color-scheme: dark"), std::string::npos);
  for (const Page &page : all_pages()) {
    const auto style = style_of(page_html(page));
    ASSERT_TRUE(style);
    EXPECT_EQ(style->substr(0, splash_style->size()), *splash_style);
  }
}

TEST(PageHtml, SaysWhatHappenedInPlainWords) {
  struct Case {
    Page page;
    const char *status;
    const char *button;
  };
  const Case cases[] = {
      {lost(Reason::Refused), "Could not reach Morvane CRM: the server refused the connection.",
       "Retry"},
      {lost(Reason::Interrupted),
       "Could not reach Morvane CRM: the connection to the server was interrupted.", "Retry"},
      {lost(Reason::HostNotFound),
       "Could not reach Morvane CRM: the server's address could not be found.", "Retry"},
      {lost(Reason::TimedOut), "Could not reach Morvane CRM: the server did not answer in time.",
       "Retry"},
      {lost(Reason::NoNetwork),
       "Could not reach Morvane CRM: this computer is not connected to a network.", "Retry"},
      {lost(Reason::Unreachable),
       "Could not reach Morvane CRM: the server cannot be reached from this network.", "Retry"},
      {not_secure,
       "The connection to Morvane CRM is not secure: the server's certificate could not be "
       "verified.",
       "Try again"},
      {Page{PageKind::Stopped}, "This page stopped unexpectedly.", "Reload"},
  };
  for (const Case &c : cases) {
    const std::string html = page_html(c.page);
    EXPECT_NE(html.find(std::string("<p id=\"status\" role=\"status\" aria-live=\"polite\">") +
                        c.status + "</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find(std::string("<button id=\"retry\">") + c.button + "</button>"),
              std::string::npos)
        << html;
  }
  // Only the lost connection promises to try again by itself.
  EXPECT_NE(page_html(lost(Reason::Refused)).find("try again by itself"), std::string::npos);
  EXPECT_EQ(page_html(not_secure).find("by itself"), std::string::npos);
  EXPECT_EQ(page_html(Page{PageKind::Stopped}).find("by itself"), std::string::npos);
}

} // namespace
