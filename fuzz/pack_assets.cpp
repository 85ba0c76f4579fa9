// The packer's handling of the front-end files it reads, on arbitrary
// contents:
// - inline scripts: each lies inside the page, after the previous one, right
//   after the ">" of its opening tag and right before a "</script" that ends
//   the element (followed by white space, "/" or ">"), and holds no such end
//   itself; an unclosed script is rejected with std::runtime_error;
// - token replacement replaces each non-overlapping occurrence, left to
//   right, once, and never what it put in place;
// - a C++ string literal of any bytes is plain printable ASCII, holds no
//   trigraph, and its escapes read back to exactly those bytes (file names
//   and hashes become literals in the generated table).
#include "checks.hpp"
#include "packing.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::shown;

// "</script" followed by white space, "/" or ">", in any case.
bool script_end_at(std::string_view html, std::size_t at) {
  if (at + 9 > html.size() || fuzz::ascii_lower(html.substr(at, 8)) != "</script") {
    return false;
  }
  const char next = html[at + 8];
  return fuzz::is_ascii_space(next) || next == '/' || next == '>';
}

void check_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  try {
    scripts = morvane::pack::inline_scripts(html);
  } catch (const std::runtime_error &) {
    return;
  }
  FUZZ_CHECK(scripts.size() <= fuzz::occurrences(fuzz::ascii_lower(html), "<script"),
             "no more inline scripts than script tags", shown(html));
  std::size_t previous_end = 0;
  for (const std::string_view script : scripts) {
    FUZZ_CHECK(script.data() >= html.data() &&
                   script.data() + script.size() <= html.data() + html.size(),
               "an inline script lies inside the page", shown(html));
    const auto start = static_cast<std::size_t>(script.data() - html.data());
    const std::size_t end = start + script.size();
    FUZZ_CHECK(start > previous_end && html[start - 1] == '>',
               "an inline script starts after the \">\" of its tag, past the previous one",
               shown(html));
    FUZZ_CHECK(script_end_at(html, end), "an inline script ends at its \"</script\"", shown(html));
    for (std::size_t at = start; at < end; ++at) {
      FUZZ_CHECK(!script_end_at(html, at), "an inline script does not run past its end",
                 shown(html));
    }
    previous_end = end;
  }
}

void check_replace(std::string text, const std::string &token, const std::string &value) {
  if (token.empty()) {
    return;
  }
  const std::size_t count = fuzz::occurrences(text, token);
  const std::size_t size = text.size();
  morvane::pack::replace_all(text, token, value);
  FUZZ_CHECK(text.size() + count * token.size() == size + count * value.size(),
             "each occurrence of the token is replaced once", shown(token) + " by " + shown(value));
}

// Reads a literal of printable characters and three-digit octal escapes.
void check_literal(std::string_view bytes) {
  const std::string literal = morvane::pack::string_literal(bytes);
  FUZZ_CHECK(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"',
             "a literal is quoted");
  FUZZ_CHECK(literal.find("??") == std::string::npos, "a literal holds no trigraph");
  std::string read;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const char c = literal[i];
    FUZZ_CHECK(c >= 0x20 && c < 0x7f && c != '"', "a literal is printable ASCII inside its quotes");
    if (c != '\\') {
      read += c;
      continue;
    }
    const std::string_view digits = std::string_view(literal).substr(i + 1, 3);
    FUZZ_CHECK(i + 4 < literal.size() &&
                   digits.find_first_not_of("01234567") == std::string::npos && digits[0] <= '3',
               "an escape is three octal digits of one byte", literal);
    read += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
    i += 3;
  }
  FUZZ_CHECK(read == bytes, "a literal reads back to its bytes", shown(bytes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  check_scripts(fuzz::as_text(data, size));
  check_literal(fuzz::as_text(data, size));

  FuzzedDataProvider provider(data, size);
  const std::string token = provider.ConsumeRandomLengthString(8);
  const std::string value = provider.ConsumeRandomLengthString(16);
  check_replace(provider.ConsumeRemainingBytesAsString(), token, value);
  return 0;
}
