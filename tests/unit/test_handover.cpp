#include "lib/handover.hpp"
#include "lib/navigation.hpp"
#include "navigation_cases.hpp"

#include <gtest/gtest.h>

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

} // namespace
