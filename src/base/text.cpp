/*
 * Works byte by byte without the locale: trim rests on is_ascii_space, the string and prefix
 * functions on the one-character ascii_lower.
 */
#include "base/text.hpp"

namespace morvane::text {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back()))
    text.remove_suffix(1);
  // Still a view into the caller's characters, so it must not outlive them.
  return text;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = ascii_lower(c);
  return out;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  // Keeps the loop from reading past the end of text; an empty prefix matches.
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i]))
      return false;
  }
  return true;
}

} // namespace morvane::text
