// What the harnesses share: failing with a message, reading the input, text
// helpers, and an independent reading of the served content security policy
// that checks how the server completed it.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Prints the broken property and aborts, which libFuzzer reports as a crash
// and saves the input for.
[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "\n*** property broken: %.*s\n", int(property.size()), property.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "*** %.*s\n", int(detail.size()), detail.data());
  }
  std::abort();
}

// Fails with `property` unless `holds`; the detail, an optional text, is
// only worked out for a failure, so that the checks cost little on success.
#define FUZZ_CHECK(holds, property, ...)                                                           \
  do {                                                                                             \
    if (!(holds)) {                                                                                \
      ::fuzz::fail(property __VA_OPT__(, ) __VA_ARGS__);                                           \
    }                                                                                              \
  } while (false)

inline std::string_view as_text(const std::uint8_t *data, std::size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

// Text with its bytes outside printable ASCII escaped, for messages.
inline std::string shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(byte));
      out += escape;
    }
  }
  return out + "\"";
}

// The ASCII white space of the web platform: tab, line feed, form feed,
// carriage return and space.
inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = g_ascii_tolower(c);
  }
  return out;
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = g_ascii_toupper(c);
  }
  return out;
}

inline bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_lower(text.substr(text.size() - suffix.size())) == ascii_lower(suffix);
}

// The length of the longest start of `text` that is valid UTF-8, where NUL
// counts as a character (GLib's validation stops at it).
inline std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const gchar *stop = nullptr;
    if (!g_utf8_validate_len(text.data() + start, end - start, &stop)) {
      return static_cast<std::size_t>(stop - text.data());
    }
    if (end == text.size()) {
      return end;
    }
    start = end + 1;
  }
}

inline bool valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// Replaces each occurrence of `token` in `text`, left to right, with the next
// of `values`; nothing when the counts differ.
inline std::optional<std::string> fill_in(std::string_view text, std::string_view token,
                                          const std::vector<std::string> &values) {
  std::string out;
  std::size_t used = 0;
  std::size_t from = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, from)) {
    if (used == values.size()) {
      return std::nullopt;
    }
    out.append(text.substr(from, at - from));
    out += values[used++];
    from = at + token.size();
  }
  if (used != values.size()) {
    return std::nullopt;
  }
  out.append(text.substr(from));
  return out;
}

inline std::size_t occurrences(std::string_view text, std::string_view token) {
  std::size_t count = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size())) {
    ++count;
  }
  return count;
}

namespace csp {

inline constexpr std::string_view script_placeholder = "__SHELL_SCRIPT_NONCE__";
inline constexpr std::string_view style_placeholder = "__SHELL_STYLE_NONCE__";

// Directive name in lower case -> sources.
using Directives = std::map<std::string, std::vector<std::string>>;

// The configured policy as the shell documents reading it: pieces between
// ";" trimmed of ASCII white space, blank pieces skipped, each piece split at
// every ASCII white space character (so two in a row leave an empty source),
// the first token the name, compared without regard to ASCII case, and a
// name given twice keeping the later sources.
inline Directives read_configured(std::string_view policy) {
  Directives directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) {
      end = policy.size();
    }
    std::string_view piece = policy.substr(start, end - start);
    start = end + 1;
    while (!piece.empty() && is_ascii_space(piece.front())) {
      piece.remove_prefix(1);
    }
    while (!piece.empty() && is_ascii_space(piece.back())) {
      piece.remove_suffix(1);
    }
    if (piece.empty()) {
      continue;
    }
    std::vector<std::string> tokens(1);
    for (const char c : piece) {
      if (is_ascii_space(c)) {
        tokens.emplace_back();
      } else {
        tokens.back() += c;
      }
    }
    const std::string name = ascii_lower(tokens.front());
    directives[name] = std::vector<std::string>(tokens.begin() + 1, tokens.end());
  }
  return directives;
}

// The served header read back exactly: directives joined by "; ", each its
// name and sources joined by single spaces. Breaks a property when a name
// comes twice (browsers ignore the later one) or when white space other than
// the joining spaces is left in the text.
inline Directives read_served(std::string_view header) {
  Directives directives;
  if (header.empty()) {
    return directives;
  }
  for (const char c : header) {
    FUZZ_CHECK(c == ' ' || !is_ascii_space(c),
               "the served policy has no white space but single spaces", shown(header));
  }
  std::size_t start = 0;
  bool first = true;
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) {
      end = header.size();
    }
    std::string_view piece = header.substr(start, end - start);
    start = end + 1;
    if (!first) {
      FUZZ_CHECK(piece.starts_with(' '), "directives are joined by \"; \"", shown(header));
      piece.remove_prefix(1);
    }
    first = false;
    std::vector<std::string> tokens(1);
    for (const char c : piece) {
      if (c == ' ') {
        tokens.emplace_back();
      } else {
        tokens.back() += c;
      }
    }
    FUZZ_CHECK(!tokens.front().empty(), "every served directive has a name", shown(header));
    const std::string name = ascii_lower(tokens.front());
    FUZZ_CHECK(!directives.contains(name), "no directive is served twice",
               name + " in " + shown(header));
    directives[name] = std::vector<std::string>(tokens.begin() + 1, tokens.end());
  }
  return directives;
}

// The nonce of a "'nonce-N'" source: N in plain decimal of 64 bits.
inline std::string nonce_of(const std::string &source) {
  FUZZ_CHECK(source.starts_with("'nonce-") && source.ends_with("'") && source.size() > 8,
             "a nonce source reads 'nonce-N'", source);
  const std::string digits = source.substr(7, source.size() - 8);
  FUZZ_CHECK(digits.size() <= 20 && digits.find_first_not_of("0123456789") == std::string::npos &&
                 (digits == "0" || digits.front() != '0'),
             "a nonce is 1 to 20 decimal digits without leading zeros", source);
  FUZZ_CHECK(digits.size() < 20 || digits <= "18446744073709551615", "a nonce fits in 64 bits",
             source);
  return digits;
}

// Checks the served `name` directive against the configured one: unchanged
// when the page has no placeholder and there is no hash, otherwise the
// configured sources, "'self'" unless configured, one nonce per placeholder
// and the hashes. Returns the nonces in page order.
inline std::vector<std::string> completed(const Directives &configured, const Directives &served,
                                          const std::string &name, std::size_t placeholders,
                                          const std::vector<std::string> &hashes) {
  const auto was = configured.find(name);
  const auto now = served.find(name);
  if (placeholders == 0 && hashes.empty()) {
    FUZZ_CHECK((was == configured.end()) == (now == served.end()) &&
                   (was == configured.end() || was->second == now->second),
               "a directive without nonces or hashes is served as configured", name);
    return {};
  }
  FUZZ_CHECK(now != served.end(), "a directive with nonces or hashes is served", name);
  std::vector<std::string> expected =
      was == configured.end() ? std::vector<std::string>{} : was->second;
  const std::size_t configured_count = expected.size();
  bool has_self = false;
  for (const std::string &source : expected) {
    has_self = has_self || source == "'self'";
  }
  const std::vector<std::string> &sources = now->second;
  const std::size_t nonce_at = configured_count + (has_self ? 0 : 1);
  FUZZ_CHECK(
      sources.size() == nonce_at + placeholders + hashes.size(),
      "the directive holds configured sources, 'self', one nonce per placeholder and the hashes",
      name);
  FUZZ_CHECK(std::equal(expected.begin(), expected.end(), sources.begin()),
             "the configured sources come first, unchanged", name);
  FUZZ_CHECK(has_self || sources[configured_count] == "'self'", "'self' is added unless configured",
             name);
  std::vector<std::string> nonces;
  for (std::size_t i = 0; i < placeholders; ++i) {
    nonces.push_back(nonce_of(sources[nonce_at + i]));
  }
  FUZZ_CHECK(
      std::equal(hashes.begin(), hashes.end(), sources.begin() + long(nonce_at + placeholders)),
      "the hashes follow the nonces in list order", name);
  return nonces;
}

// Checks one served page and its policy header against the page as stored
// (`page`, already valid UTF-8), the configured policy and the page's script
// and style hashes. Returns every nonce of the response.
inline std::set<std::string> check_page(std::string_view page, std::string_view body,
                                        std::string_view policy, std::string_view header,
                                        const std::vector<std::string> &script_hashes,
                                        const std::vector<std::string> &style_hashes) {
  const Directives configured = read_configured(policy);
  const Directives served = read_served(header);
  for (const auto &[name, sources] : served) {
    if (name != "script-src" && name != "style-src") {
      FUZZ_CHECK(configured.contains(name) && configured.at(name) == sources,
                 "directives other than script-src and style-src are served as configured", name);
    }
  }
  for (const auto &[name, sources] : configured) {
    FUZZ_CHECK(served.contains(name), "every configured directive is served", name);
  }

  // The script pass runs first; the style pass reads the page it left.
  const std::vector<std::string> script_nonces = completed(
      configured, served, "script-src", occurrences(page, script_placeholder), script_hashes);
  const std::optional<std::string> after_scripts = fill_in(page, script_placeholder, script_nonces);
  FUZZ_CHECK(after_scripts.has_value(), "one script nonce per script placeholder");
  const std::vector<std::string> style_nonces =
      completed(configured, served, "style-src", occurrences(*after_scripts, style_placeholder),
                style_hashes);
  const std::optional<std::string> expected =
      fill_in(*after_scripts, style_placeholder, style_nonces);
  FUZZ_CHECK(expected.has_value(), "one style nonce per style placeholder");
  FUZZ_CHECK(*expected == body, "the page carries the nonces of its policy header, in page order",
             "served " + shown(body) + "\nexpected " + shown(*expected));

  std::set<std::string> all(script_nonces.begin(), script_nonces.end());
  all.insert(style_nonces.begin(), style_nonces.end());
  FUZZ_CHECK(all.size() == script_nonces.size() + style_nonces.size(),
             "every placeholder gets a nonce of its own");
  return all;
}

} // namespace csp

} // namespace fuzz
