// The shared ASCII text helpers: protocol text only, never the locale's rules.
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace morvane::text {
namespace {

TEST(Text, Trim) {
  const struct {
    std::string_view in, out;
  } rows[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  gzip\t", "gzip"},
      {"a b", "a b"},                             // inner white space stays
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"}, // a no-break space is not ASCII white space
  };
  for (const auto &row : rows)
    EXPECT_EQ(trim(row.in), row.out) << '"' << row.in << '"';
}

TEST(Text, LowerAndPrefix) {
  EXPECT_EQ(ascii_lower("HTTPS://Example.COM/Ä"), "https://example.com/Ä");
  // The dotted capital I of Turkish stays as it is: no locale applies.
  EXPECT_EQ(ascii_lower("\xc4\xb0I"), "\xc4\xb0i");
  EXPECT_TRUE(starts_with_ascii_nocase("Content-Type: x", "content-type"));
  EXPECT_TRUE(starts_with_ascii_nocase("abc", ""));
  EXPECT_FALSE(starts_with_ascii_nocase("ab", "abc"));
  EXPECT_FALSE(starts_with_ascii_nocase("\xc4\xb0", "i"));
}

} // namespace
} // namespace morvane::text
