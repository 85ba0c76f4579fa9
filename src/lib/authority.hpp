// The command authority: decides, for every call through the native-command
// bridge, whether the calling page may run that command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A compiled glob pattern over window or web-view labels.
class GlobPattern {
public:
  // Throws std::invalid_argument when `pattern` is not a valid glob.
  static GlobPattern parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string &text() const { return text_; }

private:
  std::string text_;
};

// Where the calling page comes from, as the native side established it.
struct CallerOrigin {
  enum class Kind { Local, Remote } kind;
  std::string url; // the remote page's origin or URL; empty for Local
};

struct Grant {
  enum class Context { Local, Remote } context = Context::Local;
  std::string remote_pattern; // used when context is Remote
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct Permission {
  std::string identifier;               // "allow-title", "deny-title", "default"
  std::vector<std::string> allow;       // commands allowed by it
  std::vector<std::string> deny;        // commands denied by it
  std::vector<std::string> permissions; // for sets: the permissions it names
};

struct PermissionManifest {
  std::string name;                    // "core", "core:window", ...
  std::vector<Permission> permissions; // the default set is the one named "default"
};

struct CommandCall {
  std::string_view key;           // "plugin:window|title"
  std::string_view window_label;  // label of the calling window
  std::string_view webview_label; // label of the calling web view
  CallerOrigin origin;
};

class CommandAuthority {
public:
  // Builds the manifests and the resolved command table. Throws when a
  // compiled-in window pattern does not parse.
  static CommandAuthority build();

  // Nothing when the call may run, otherwise the refusal text
  // "Command <key> not allowed by ACL".
  std::optional<std::string> resolve_access(const CommandCall &call) const;

  const std::map<std::string, std::vector<Grant>, std::less<>> &allowed() const { return allowed_; }
  const std::map<std::string, std::vector<Grant>, std::less<>> &denied() const { return denied_; }
  const std::vector<PermissionManifest> &manifests() const { return manifests_; }
  const std::map<std::uint64_t, std::string> &command_scopes() const { return command_scopes_; }
  const std::vector<std::string> &global_scopes() const { return global_scopes_; }

  // Whether one grant covers the call: the caller's origin fits the grant's
  // context (a Local grant wants the app-local origin, a Remote grant a URL
  // matching its glob), the window label matches one of the window patterns,
  // and the web-view label matches one of the web-view patterns, if any.
  static bool grant_matches(const Grant &grant, const CommandCall &call);

private:
  std::vector<PermissionManifest> manifests_;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_;
  std::map<std::uint64_t, std::string> command_scopes_;
  std::vector<std::string> global_scopes_;
};

} // namespace morvane
