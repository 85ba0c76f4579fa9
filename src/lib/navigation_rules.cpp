#include "lib/navigation_rules.hpp"

#include "base/glib_ptr.hpp"
#include "lib/json.hpp"

#include <glib.h>

namespace morvane {

namespace {

// A literal text in a url-filter. GLib escapes each of \ | ( ) [ ] { } ^ $ *
// + ? . with a backslash; the engine's url-filter dialect reads every such
// escape as the character itself, so the result needs no further change.
// Characters GLib leaves alone ('-', '/', ':', letters, digits) are literals
// in that dialect too.
std::string regex_literal(std::string_view text) {
  const GCharPtr escaped(g_regex_escape_string(text.data(), gint(text.size())));
  return escaped.get();
}

json::Value rule(const std::string &url_filter, std::string_view action,
                 const std::vector<std::pair<std::string_view, json::Value>> &conditions = {}) {
  std::vector<std::pair<std::string_view, json::Value>> trigger = {
      {"url-filter", json::string(url_filter)}};
  trigger.insert(trigger.end(), conditions.begin(), conditions.end());
  return json::object({{"trigger", json::object(trigger)},
                       {"action", json::object({{"type", json::string(action)}})}});
}

} // namespace

std::string navigation_content_rules(std::span<const AdmittedDestination> admitted) {
  std::vector<json::Value> rules = {
      rule(".*", "block",
           {{"resource-type", json::array({json::string("document")})},
            {"load-context", json::array({json::string("top-frame")})}})};
  for (const auto &destination : admitted) {
    const std::string scheme = regex_literal(destination.scheme);
    if (!destination.host) {
      rules.push_back(rule("^" + scheme + ":", "ignore-previous-rules"));
    } else {
      // The engine matches canonical URLs: lower-case scheme and host, and a
      // "/" after the authority. User information and a port may stand
      // around the host; neither plays a part in the decision.
      rules.push_back(
          rule("^" + scheme + "://([^/?#@]*@)?" + regex_literal(*destination.host) + "(:[0-9]+)?/",
               "ignore-previous-rules"));
    }
  }
  return json::write(json::array(rules));
}

bool failure_shows_nothing(const FailedLoad &failure) {
  if (!failure.destination_admitted)
    return true;
  return failure.error_domain == policy_error_domain &&
         failure.error_code == blocked_by_content_rule;
}

} // namespace morvane
