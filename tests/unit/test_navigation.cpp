#include "lib/build_config.hpp"
#include "lib/navigation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Replaces {crm}, {site} and {img} with the configured host names, so the
// table holds for any build settings.
std::string expand(std::string text) {
  const std::pair<const char *, const char *> names[] = {{"{crm}", morvane::build::crm_host},
                                                         {"{site}", morvane::build::site_host},
                                                         {"{img}", morvane::build::image_host}};
  for (const auto &[token, host] : names) {
    for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token)) {
      text.replace(pos, std::string(token).size(), host);
    }
  }
  return text;
}

using namespace std::string_view_literals;

struct Case {
  std::string_view url;
  bool allowed;
};

class AllowNavigation : public ::testing::TestWithParam<Case> {};

TEST_P(AllowNavigation, Decides) {
  const std::string url = expand(std::string(GetParam().url));
  EXPECT_EQ(morvane::allow_navigation(url), GetParam().allowed) << url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllowNavigation,
    ::testing::Values(
        // The embedded pages under the custom scheme, any host.
        Case{"morvane://localhost/", true}, Case{"morvane://localhost/index.html", true},
        Case{"morvane://other/", true},
        // Servers on this machine over plain http, any port, path and query.
        Case{"http://localhost:3100/", true}, Case{"http://127.0.0.1:8080/crm/list?page=2", true},
        Case{"http://localhost/", true}, Case{"HTTP://LOCALHOST:3100/", true},
        // The CRM server and the company web site over https, any port and path.
        Case{"https://{crm}/", true}, Case{"https://{crm}:8443/deals/7?tab=notes#top", true},
        Case{"https://{site}/pricing", true}, Case{"HTTPS://APP.MORVANE.COM/", true},
        Case{"https://user:pw@{crm}/", true},
        // Loopback names only over plain http.
        Case{"https://localhost/", false}, Case{"https://127.0.0.1:3100/", false},
        Case{"ws://localhost:3100/", false},
        // The CRM host only over https.
        Case{"http://{crm}/", false}, Case{"http://{site}/", false},
        // Exact hosts: no sub-domains, look-alikes, other hosts of the company.
        Case{"https://www.{crm}/", false}, Case{"https://eu.{crm}/", false},
        Case{"https://{img}/logo.png", false}, Case{"https://www.{site}/", false},
        Case{"https://{crm}.evil.test/", false}, Case{"https://{crm}@evil.test/", false},
        Case{"http://localhost.evil.test/", false}, Case{"http://127.0.0.1.evil.test/", false},
        Case{"https://evil.test/{crm}", false}, Case{"https://evil.test/?u=https://{crm}", false},
        // Trailing-dot hosts are other strings.
        Case{"https://{crm}./", false}, Case{"http://localhost./", false},
        // Other loopback and private addresses.
        Case{"http://[::1]:3100/", false}, Case{"http://127.0.0.2/", false},
        Case{"http://0.0.0.0:3100/", false}, Case{"http://192.168.1.20:3100/", false},
        Case{"http://10.0.0.5/", false},
        // No host: denied unless on the custom scheme.
        Case{"about:blank", false}, Case{"data:text/html,<p>hi</p>", false},
        Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
        Case{"blob:morvane://localhost/1234", false},
        // Not URLs at all.
        Case{"", false}, Case{"app.morvane.com", false}, Case{"https://", false},
        // A NUL byte: the text after it must not be dropped unseen.
        Case{"https://{crm}\0.evil.example/"sv, false},
        Case{"http://localhost\0@evil.test/"sv, false}, Case{"morvane://localhost/\0"sv, false}));

TEST(AppPageUrl, IndexIsTheOriginRoot) {
  EXPECT_EQ(morvane::app_page_url("index.html"), "morvane://localhost/");
  EXPECT_EQ(morvane::app_page_url("config.js"), "morvane://localhost/config.js");
  EXPECT_TRUE(morvane::allow_navigation(morvane::app_page_url("index.html")));
}

} // namespace
