#include "lib/navigation.hpp"
#include "navigation_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

using navigation_cases::Case;
using navigation_cases::expand;

class AllowNavigation : public ::testing::TestWithParam<Case> {};

TEST_P(AllowNavigation, Decides) {
  const std::string url = expand(std::string(GetParam().url));
  EXPECT_EQ(morvane::allow_navigation(url), GetParam().allowed) << url;
}

INSTANTIATE_TEST_SUITE_P(Table, AllowNavigation, ::testing::ValuesIn(navigation_cases::kCases));

TEST(AppPageUrl, IndexIsTheOriginRoot) {
  EXPECT_EQ(morvane::app_page_url("index.html"), "morvane://localhost/");
  EXPECT_EQ(morvane::app_page_url("config.js"), "morvane://localhost/config.js");
  EXPECT_TRUE(morvane::allow_navigation(morvane::app_page_url("index.html")));
}

} // namespace
