// The navigation filter compiled into the engine's content rules must say
// what the filter says. The rules' expressions are checked here with GLib's
// regular expressions (the engine's dialect is a subset of them) against URLs
// in the canonical form the engine matches; the end-to-end tests check the
// engine itself.
#include "lib/build_config.hpp"
#include "lib/navigation.hpp"
#include "lib/navigation_rules.hpp"
#include "shell/gtk/navigation_rules.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Rule {
  std::string url_filter;
  std::string action;
};

// Reads the url-filter and action of each rule, in order.
std::vector<Rule> parse_rules(const std::string &json) {
  std::vector<Rule> rules;
  GRegex *re = g_regex_new(R"re("url-filter":"((?:[^"\\]|\\.)*)".*?"type":"([a-z-]+)")re",
                           G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
  GMatchInfo *match = nullptr;
  g_regex_match(re, json.c_str(), G_REGEX_MATCH_DEFAULT, &match);
  while (g_match_info_matches(match)) {
    char *filter = g_match_info_fetch(match, 1);
    char *action = g_match_info_fetch(match, 2);
    // Undo the JSON escaping of backslashes and quotes.
    std::string unescaped;
    for (const char *c = filter; *c; ++c) {
      if (*c == '\\' && c[1])
        ++c;
      unescaped += *c;
    }
    rules.push_back({unescaped, action});
    g_free(filter);
    g_free(action);
    g_match_info_next(match, nullptr);
  }
  g_match_info_free(match);
  g_regex_unref(re);
  return rules;
}

bool engine_would_admit(const std::vector<Rule> &rules, const std::string &url) {
  bool blocked = false;
  for (const auto &rule : rules) {
    if (!g_regex_match_simple(rule.url_filter.c_str(), url.c_str(), G_REGEX_CASELESS,
                              G_REGEX_MATCH_DEFAULT)) {
      continue;
    }
    blocked = rule.action == "block";
  }
  return !blocked;
}

TEST(NavigationRules, BlockEveryTopFrameDocumentThenAdmitTheFiltersList) {
  const std::string json = morvane::gtk::navigation_content_rules(morvane::admitted_destinations());
  EXPECT_NE(json.find(R"("resource-type":["document"],"load-context":["top-frame"])"),
            std::string::npos);
  const auto rules = parse_rules(json);
  ASSERT_EQ(rules.size(), 1 + morvane::admitted_destinations().size());
  EXPECT_EQ(rules.front().action, "block");
  for (std::size_t i = 1; i < rules.size(); ++i)
    EXPECT_EQ(rules[i].action, "ignore-previous-rules");
}

TEST(NavigationRules, AgreeWithTheFilterOnCanonicalUrls) {
  const std::string crm = morvane::build::crm_host;
  const std::string site = morvane::build::site_host;
  const std::vector<std::string> urls = {
      "morvane://localhost/",
      "http://localhost:3100/",
      "http://localhost/",
      "http://127.0.0.1:8080/crm/list?page=2",
      "http://user:pw@127.0.0.1:8080/",
      "https://" + crm + "/",
      "https://" + crm + ":8443/deals/7?tab=notes#top",
      "https://user@" + crm + "/",
      "https://" + site + "/pricing",
      "https://localhost/",
      "https://127.0.0.1:3100/",
      "http://" + crm + "/",
      "http://" + site + "/",
      "https://www." + crm + "/",
      "https://" + crm + ".evil.test/",
      "https://" + crm + "@evil.test/",
      "https://evil.test/" + crm + "/",
      "https://evil.test/?u=https://" + crm + "/",
      "http://localhost.evil.test/",
      "http://127.0.0.1.evil.test/",
      "http://evil.test/http://localhost/",
      "https://" + crm + "./",
      "http://localhost./",
      "http://[::1]:3100/",
      "http://127.0.0.2/",
      "http://192.168.1.20:3100/",
      "https://" + std::string(morvane::build::image_host) + "/logo.png",
  };
  const auto rules =
      parse_rules(morvane::gtk::navigation_content_rules(morvane::admitted_destinations()));
  for (const auto &url : urls) {
    EXPECT_EQ(engine_would_admit(rules, url), morvane::allow_navigation(url)) << url;
  }
}

// A failed top-level load the window ends quietly, the page left as it was,
// against one the recovery or the engine answers with a page.
struct FailureCase {
  const char *name;
  std::string_view domain;
  int code;
  bool admitted;
  bool shows_nothing;
};

constexpr FailureCase failure_cases[] = {
    {"blocked by the content rules", "WebKitPolicyError", 104, false, true},
    {"blocked by the rules, address admitted by the filter", "WebKitPolicyError", 104, true, true},
    // The engine refuses some ports before its content rules run.
    {"a refused port on a destination the filter refuses", "WebKitPolicyError", 103, false, true},
    {"a refused port on an admitted destination", "WebKitPolicyError", 103, true, false},
    {"refused connection, destination refused", "WebKitNetworkError", 399, false, true},
    {"refused connection, destination admitted", "WebKitNetworkError", 399, true, false},
    {"cancelled, destination admitted", "WebKitNetworkError", 302, true, false},
    {"another domain's code 104, destination admitted", "WebKitNetworkError", 104, true, false},
};

TEST(FailureShowsNothing, Table) {
  for (const auto &c : failure_cases) {
    EXPECT_EQ(morvane::failure_shows_nothing({c.domain, c.code, c.admitted}), c.shows_nothing)
        << c.name;
  }
}

} // namespace
