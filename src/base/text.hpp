// Small text helpers shared by every layer. ASCII only, never the locale's
// rules: they serve protocol text (schemes, hosts, header values, key names),
// where a Turkish dotless i or a locale's idea of white space must not apply.
#pragma once

#include <string>
#include <string_view>

namespace morvane::text {

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_ascii_space(char c);

// `text` without ASCII white space at either end.
std::string_view trim(std::string_view text);

// `c` or `text` with A-Z lowered; every other byte kept as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// Whether `text` begins with `prefix`, the letters A-Z compared without case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

} // namespace morvane::text
