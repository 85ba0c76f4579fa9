// The native-command bridge and the command authority on arbitrary calls.
// - call_key: a key is read only from "ipc://localhost/" followed by text
//   without "/", "?", "#" or NUL; it is never empty, is UTF-8 text without
//   NUL, and comes back unchanged from the URL the transport script makes of
//   it (every reserved byte escaped);
// - answer_call: a call runs (or is answered "not supported") only when it
//   is a POST whose key is in the granted table, from the exact app-local
//   origin, in the window "main"; the handler runs only then, once, for that
//   command; every refusal names the key; malformed calls are told so;
// - the authority on an arbitrary key, window label, web view label and
//   origin grants nothing outside the table, nothing to another window or
//   origin, and refuses with "Command <key> not allowed by ACL";
// - label patterns match as GLib's glob matcher does.
// The granted table is computed here from the command list, not taken from
// the authority.
#include "checks.hpp"
#include "lib/authority.hpp"
#include "lib/bridge_protocol.hpp"
#include "lib/commands.hpp"
#include "lib/texts.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using fuzz::shown;
using morvane::bridge::CallReply;

constexpr std::string_view app_origin = "morvane://localhost";
constexpr std::string_view call_prefix = "ipc://localhost/";

const morvane::CommandAuthority &authority() {
  static const morvane::CommandAuthority built = morvane::CommandAuthority::build();
  return built;
}

const std::set<std::string, std::less<>> &granted() {
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> out;
    for (const morvane::commands::Command &command : morvane::commands::kCommands) {
      if (command.in_default_set) {
        out.insert("plugin:" + std::string(command.group) + "|" + std::string(command.name));
      }
    }
    return out;
  }();
  return keys;
}

std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

void check_call_key(std::string_view url) {
  const std::optional<std::string> key = morvane::bridge::call_key(url);
  if (!key) {
    return;
  }
  FUZZ_CHECK(url.starts_with(call_prefix), "a key comes only from ipc://localhost/", shown(url));
  FUZZ_CHECK(url.substr(call_prefix.size()).find_first_of(std::string_view("/?#\0", 4)) ==
                 std::string_view::npos,
             "a call URL has no further \"/\", no query, no fragment and no NUL", shown(url));
  FUZZ_CHECK(!key->empty(), "a key is never empty", shown(url));
  FUZZ_CHECK(key->find('\0') == std::string::npos && fuzz::valid_utf8(*key),
             "a key is UTF-8 text without NUL", shown(url));

  gchar *escaped = g_uri_escape_string(key->c_str(), nullptr, FALSE);
  const std::string again = std::string(call_prefix) + escaped;
  g_free(escaped);
  FUZZ_CHECK(morvane::bridge::call_key(again) == key, "a key survives the transport's escaping",
             shown(*key));
}

void check_answer(std::string_view method, std::string_view url,
                  std::optional<std::string_view> origin, std::string_view window) {
  int runs = 0;
  std::string ran;
  const CallReply reply = morvane::bridge::answer_call(
      authority(), morvane::bridge::CallRequest{method, url, origin, window},
      [&](const morvane::commands::Command &command,
          const morvane::json::Value &) -> std::optional<morvane::json::Value> {
        ++runs;
        ran = "plugin:" + std::string(command.group) + "|" + std::string(command.name);
        return command.name.size() % 2 ? std::optional(morvane::json::null()) : std::nullopt;
      });
  const std::optional<std::string> key = morvane::bridge::call_key(url);
  const std::string where = shown(url) + " from " + shown(origin.value_or("(none)")) + " in " +
                            shown(window) + " by " + shown(method);

  if (method != "POST" || !key) {
    FUZZ_CHECK(reply.kind == CallReply::Kind::BadRequest && reply.status() == 400,
               "a call that is not a POST to a call URL is a bad request", where);
    FUZZ_CHECK(runs == 0, "no handler runs for a bad request", where);
    return;
  }
  const bool may_run =
      granted().contains(*key) && origin && *origin == app_origin && window == "main";
  if (!may_run) {
    FUZZ_CHECK(reply.kind == CallReply::Kind::Refused && reply.status() == 403 &&
                   reply.body == refusal(*key),
               "a call outside the grants is refused with its key", where);
    FUZZ_CHECK(runs == 0, "no handler runs for a refused call", where);
    return;
  }
  FUZZ_CHECK(reply.kind == CallReply::Kind::Value || reply.kind == CallReply::Kind::Unsupported,
             "a granted call runs or is answered as unsupported", where);
  FUZZ_CHECK(runs <= 1 && (runs == 0 || ran == *key), "a granted call runs its own handler once",
             where);
  FUZZ_CHECK(reply.kind != CallReply::Kind::Value || runs == 1, "a value comes from the handler",
             where);
}

void check_authority(std::string_view key, std::string_view window, std::string_view webview,
                     bool local, std::string_view remote_url) {
  const morvane::CallerOrigin origin{local ? morvane::CallerOrigin::Kind::Local
                                           : morvane::CallerOrigin::Kind::Remote,
                                     local ? std::string() : std::string(remote_url)};
  const std::optional<std::string> refused = authority().resolve_access(morvane::CommandCall{
      .key = key, .window_label = window, .webview_label = webview, .origin = origin});
  const std::string where =
      shown(key) + " in " + shown(window) + (local ? " (local)" : " from " + shown(remote_url));
  if (!refused) {
    FUZZ_CHECK(granted().contains(key), "nothing outside the granted table is allowed", where);
    FUZZ_CHECK(local, "nothing is allowed to a remote page", where);
    FUZZ_CHECK(window == "main", "nothing is allowed to another window", where);
  } else {
    FUZZ_CHECK(*refused == refusal(key), "a refusal reads \"Command <key> not allowed by ACL\"",
               where);
    FUZZ_CHECK(!(granted().contains(key) && local && window == "main"),
               "the granted table is allowed to the local pages of main", where);
  }
}

void check_glob(const std::string &pattern, const std::string &label) {
  std::optional<morvane::GlobPattern> parsed;
  try {
    parsed = morvane::GlobPattern::parse(pattern);
  } catch (const std::invalid_argument &) {
    FUZZ_CHECK(pattern.empty() || !fuzz::valid_utf8(pattern) ||
                   pattern.find('\0') != std::string::npos,
               "every non-empty UTF-8 pattern without NUL parses", shown(pattern));
    return;
  }
  const bool matches = parsed->matches(label);
  if (fuzz::valid_utf8(label) && label.find('\0') == std::string::npos) {
    FUZZ_CHECK(matches == bool(g_pattern_match_simple(pattern.c_str(), label.c_str())),
               "a label pattern matches as GLib's glob matcher",
               shown(pattern) + " on " + shown(label));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const auto flags = provider.ConsumeIntegral<std::uint8_t>();
  const std::string url = provider.ConsumeRandomLengthString(256);
  const std::string origin = provider.ConsumeRandomLengthString(64);
  const std::string window = provider.ConsumeRandomLengthString(32);
  const std::string webview = provider.ConsumeRandomLengthString(32);
  const std::string key = provider.ConsumeRemainingBytesAsString();

  check_call_key(url);
  const std::string_view method = (flags & 1) ? "GET" : "POST";
  check_answer(method, url, (flags & 2) ? std::nullopt : std::optional<std::string_view>(origin),
               window);
  check_authority(key, window, webview, (flags & 4) != 0, origin);
  check_glob(key, window);
  return 0;
}
