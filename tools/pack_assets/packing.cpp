#include "packing.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

namespace morvane::pack {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - std::min(at, text.size()) < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// True when `text` at `at` holds `word` (lower case) followed by white space,
// "/" or ">", as a tag name is.
bool tag_name_at(std::string_view text, std::size_t at, std::string_view word) {
  if (!matches_nocase(text, at, word) || at + word.size() >= text.size()) {
    return false;
  }
  const char next = text[at + word.size()];
  return is_html_space(next) || next == '/' || next == '>';
}

// Reads the attributes of an opening tag from `at` (just after its name) to
// its ">". Returns the position after ">" and whether a src attribute is
// present, or nothing when the tag is not closed.
std::optional<std::pair<std::size_t, bool>> read_opening_tag(std::string_view html,
                                                             std::size_t at) {
  bool has_src = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') {
      return std::make_pair(at + 1, has_src);
    }
    if (is_html_space(c) || c == '/') {
      ++at;
      continue;
    }
    const std::size_t name_start = at;
    while (at < html.size() && !is_html_space(html[at]) && html[at] != '/' && html[at] != '>' &&
           html[at] != '=') {
      ++at;
    }
    std::string name(html.substr(name_start, at - name_start));
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    if (name == "src") {
      has_src = true;
    }
    while (at < html.size() && is_html_space(html[at])) {
      ++at;
    }
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && is_html_space(html[at])) {
        ++at;
      }
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const std::size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) {
          return std::nullopt;
        }
        at = close + 1;
      } else {
        while (at < html.size() && !is_html_space(html[at]) && html[at] != '>') {
          ++at;
        }
      }
    }
  }
  return std::nullopt;
}

} // namespace

void replace_all(std::string &text, std::string_view token, std::string_view value) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at).starts_with("<!--")) {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) {
        break;
      }
      at = end + 3;
      continue;
    }
    if (!tag_name_at(html, at + 1, "script")) {
      ++at;
      continue;
    }
    const auto tag = read_opening_tag(html, at + 1 + 6);
    if (!tag) {
      throw std::runtime_error("unterminated <script> tag");
    }
    const std::size_t content_start = tag->first;
    std::size_t content_end = content_start;
    while ((content_end = html.find('<', content_end)) != std::string_view::npos &&
           !(html.substr(content_end).starts_with("</") &&
             tag_name_at(html, content_end + 2, "script"))) {
      ++content_end;
    }
    if (content_end == std::string_view::npos) {
      throw std::runtime_error("<script> element without </script>");
    }
    if (!tag->second) {
      scripts.push_back(html.substr(content_start, content_end - content_start));
    }
    at = content_end + 2;
  }
  return scripts;
}

std::string string_literal(std::string_view text) {
  std::string literal = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      literal += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      literal += escape;
    }
  }
  return literal + "\"";
}

} // namespace morvane::pack
