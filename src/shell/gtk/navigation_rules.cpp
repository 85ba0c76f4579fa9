#include "shell/gtk/navigation_rules.hpp"

namespace morvane::gtk {

namespace {

// Escapes a host name for the rules' regular expressions.
std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".^$*+?()[]{}|\\/").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// Escapes a string for a JSON string literal (the expressions hold
// backslashes).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ignore_rule(const std::string &url_filter) {
  return R"({"trigger":{"url-filter":)" + json_string(url_filter) +
         R"(},"action":{"type":"ignore-previous-rules"}})";
}

} // namespace

std::string navigation_content_rules(std::span<const shell::AdmittedDestination> admitted) {
  std::string rules =
      R"([{"trigger":{"url-filter":".*","resource-type":["document"],"load-context":["top-frame"]},)"
      R"("action":{"type":"block"}})";
  for (const auto &destination : admitted) {
    const std::string scheme = regex_escape(destination.scheme);
    if (!destination.host) {
      rules += "," + ignore_rule("^" + scheme + ":");
    } else {
      // The engine matches canonical URLs: lower-case scheme and host, and a
      // "/" after the authority. User information and a port may stand
      // around the host; neither plays a part in the decision.
      rules += "," + ignore_rule("^" + scheme + "://([^/?#@]*@)?" +
                                 regex_escape(*destination.host) + "(:[0-9]+)?/");
    }
  }
  return rules + "]";
}

} // namespace morvane::gtk
