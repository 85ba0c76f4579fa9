// The navigation filter's verdicts as a table: the unit tests check the
// filter against it, and the end-to-end test runs its rows through the
// engine's content rules. {crm}, {site} and {img} stand for the configured
// host names.
#pragma once

#include "lib/build_config.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace navigation_cases {

using namespace std::string_view_literals;

struct Case {
  std::string_view url;
  bool allowed;
};

// How GoogleTest shows a row.
inline void PrintTo(const Case &row, std::ostream *os) {
  *os << (row.allowed ? "admitted " : "refused ") << row.url;
}

// Replaces {crm}, {site} and {img} with the configured host names, so the
// table holds for any build settings.
inline std::string expand(std::string text) {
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

inline constexpr Case kCases[] = {

    // The embedded pages under the custom scheme, any host.
    {"morvane://localhost/", true},
    {"morvane://localhost/index.html", true},
    {"morvane://other/", true},
    // Servers on this machine over plain http, any port, path and query.
    {"http://localhost:3100/", true},
    {"http://127.0.0.1:8080/crm/list?page=2", true},
    {"http://localhost/", true},
    {"HTTP://LOCALHOST:3100/", true},
    // The CRM server and the company web site over https, any port and path.
    {"https://{crm}/", true},
    {"https://{crm}:8443/deals/7?tab=notes#top", true},
    {"https://{site}/pricing", true},
    {"HTTPS://APP.MORVANE.COM/", true},
    {"https://user:pw@{crm}/", true},
    // Loopback names only over plain http.
    {"https://localhost/", false},
    {"https://127.0.0.1:3100/", false},
    {"ws://localhost:3100/", false},
    // The CRM host only over https.
    {"http://{crm}/", false},
    {"http://{site}/", false},
    // Exact hosts: no sub-domains, look-alikes, other hosts of the company.
    {"https://www.{crm}/", false},
    {"https://eu.{crm}/", false},
    {"https://{img}/logo.png", false},
    {"https://www.{site}/", false},
    {"https://{crm}.evil.test/", false},
    {"https://{crm}@evil.test/", false},
    {"http://localhost.evil.test/", false},
    {"http://127.0.0.1.evil.test/", false},
    {"https://evil.test/{crm}", false},
    {"https://evil.test/?u=https://{crm}", false},
    // Trailing-dot hosts are other strings.
    {"https://{crm}./", false},
    {"http://localhost./", false},
    // Other loopback and private addresses.
    {"http://[::1]:3100/", false},
    {"http://127.0.0.2/", false},
    {"http://0.0.0.0:3100/", false},
    {"http://192.168.1.20:3100/", false},
    {"http://10.0.0.5/", false},
    // No host: denied unless on the custom scheme.
    {"about:blank", false},
    {"data:text/html,<p>hi</p>", false},
    {"javascript:alert(1)", false},
    {"file:///etc/passwd", false},
    {"blob:morvane://localhost/1234", false},
    // Not URLs at all.
    {"", false},
    {"app.morvane.com", false},
    {"https://", false},
    // A NUL byte: the text after it must not be dropped unseen.
    {"https://{crm}\0.evil.example/"sv, false},
    {"http://localhost\0@evil.test/"sv, false},
    {"morvane://localhost/\0"sv, false}};

} // namespace navigation_cases
