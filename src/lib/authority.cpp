#include "lib/authority.hpp"

#include "lib/commands.hpp"
#include "lib/texts.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace morvane {

namespace {

// The name of the core manifest and the order in which its default set names
// the nine group sets.
constexpr std::string_view kCoreManifest = "core";
constexpr std::array<std::string_view, 9> kCoreDefaultOrder = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

// The one capability the shell carries: the core's default set, for the
// window "main", for pages on the app-local origin only.
constexpr std::string_view kCapabilityWindow = "main";
constexpr std::string_view kCapabilityPermission = "core:default";

// Matches `label` against a glob of '*' (any run of characters, also none),
// '?' (exactly one character) and literal characters. Characters are UTF-8
// code points, so '?' takes a whole multi-byte character.
bool glob_match(std::string_view pattern, std::string_view label) {
  // Length of the UTF-8 sequence starting at s[i]; the text is validated
  // UTF-8 (patterns at parse time; labels may not be, so stay in bounds).
  const auto char_len = [](std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
  };

  std::size_t p = 0;
  std::size_t l = 0;
  // Where the last '*' was and the label position it is currently matched up
  // to; on a mismatch the star takes one more character and matching resumes.
  std::size_t star = std::string_view::npos;
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      l += char_len(label, l);
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_label += char_len(label, star_label);
      l = star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool any_matches(const std::vector<GlobPattern> &patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const GlobPattern &pattern) { return pattern.matches(label); });
}

std::string refusal(std::string_view key) { return texts::command_refused(key); }

// The manifests as the command table defines them: one per group, then the
// core's, whose default set names every group's default set.
std::vector<PermissionManifest> make_manifests() {
  std::vector<PermissionManifest> manifests;
  for (const std::string_view group : commands::kGroups) {
    PermissionManifest manifest;
    manifest.name = std::string(kCoreManifest) + ":" + std::string(group);
    Permission default_set{.identifier = "default", .allow = {}, .deny = {}, .permissions = {}};
    for (const commands::Command &command : commands::kCommands) {
      if (command.group != group) {
        continue;
      }
      const std::string name(command.name);
      manifest.permissions.push_back(
          {.identifier = "allow-" + name, .allow = {name}, .deny = {}, .permissions = {}});
      manifest.permissions.push_back(
          {.identifier = "deny-" + name, .allow = {}, .deny = {name}, .permissions = {}});
      if (command.in_default_set) {
        default_set.permissions.push_back("allow-" + name);
      }
    }
    manifest.permissions.push_back(std::move(default_set));
    manifests.push_back(std::move(manifest));
  }

  Permission core_default{.identifier = "default", .allow = {}, .deny = {}, .permissions = {}};
  for (const std::string_view group : kCoreDefaultOrder) {
    core_default.permissions.push_back(std::string(kCoreManifest) + ":" + std::string(group) +
                                       ":default");
  }
  manifests.push_back({.name = std::string(kCoreManifest), .permissions = {core_default}});
  return manifests;
}

// Resolves permission identifiers into the commands they allow and deny. An
// identifier is "<manifest>:<permission>" ("core:window:default"), or a bare
// permission name inside a set, taken from the set's own manifest
// ("allow-title" inside "core:window").
class Resolver {
public:
  explicit Resolver(const std::vector<PermissionManifest> &manifests) : manifests_(manifests) {}

  void resolve(std::string_view identifier, const PermissionManifest *within) {
    const PermissionManifest *manifest = within;
    std::string_view name = identifier;
    if (const std::size_t colon = identifier.rfind(':'); colon != std::string_view::npos) {
      manifest = find_manifest(identifier.substr(0, colon));
      name = identifier.substr(colon + 1);
    }
    if (manifest == nullptr) {
      throw std::logic_error("unknown permission " + std::string(identifier));
    }
    const Permission *permission = find_permission(*manifest, name);
    if (permission == nullptr) {
      throw std::logic_error("unknown permission " + std::string(identifier));
    }
    const std::string full = manifest->name + ":" + permission->identifier;
    if (!visiting_.insert(full).second) {
      throw std::logic_error("permission set " + full + " includes itself");
    }

    const std::string group = group_of(*manifest);
    for (const std::string &command : permission->allow) {
      allowed_.insert(key(group, command));
    }
    for (const std::string &command : permission->deny) {
      denied_.insert(key(group, command));
    }
    for (const std::string &inner : permission->permissions) {
      resolve(inner, manifest);
    }
    visiting_.erase(full);
  }

  const std::set<std::string> &allowed() const { return allowed_; }
  const std::set<std::string> &denied() const { return denied_; }

private:
  const PermissionManifest *find_manifest(std::string_view name) const {
    const auto it = std::find_if(manifests_.begin(), manifests_.end(),
                                 [name](const PermissionManifest &m) { return m.name == name; });
    return it == manifests_.end() ? nullptr : &*it;
  }

  static const Permission *find_permission(const PermissionManifest &manifest,
                                           std::string_view name) {
    const auto it = std::find_if(manifest.permissions.begin(), manifest.permissions.end(),
                                 [name](const Permission &p) { return p.identifier == name; });
    return it == manifest.permissions.end() ? nullptr : &*it;
  }

  // "core:window" -> "window". Only group manifests allow or deny commands.
  static std::string group_of(const PermissionManifest &manifest) {
    const std::size_t colon = manifest.name.find(':');
    return colon == std::string::npos ? std::string() : manifest.name.substr(colon + 1);
  }

  static std::string key(const std::string &group, const std::string &command) {
    if (group.empty()) {
      throw std::logic_error("command " + command + " outside a command group");
    }
    return std::string(commands::kKeyPrefix) + group + "|" + command;
  }

  const std::vector<PermissionManifest> &manifests_;
  std::set<std::string> allowed_;
  std::set<std::string> denied_;
  std::set<std::string> visiting_;
};

} // namespace

GlobPattern GlobPattern::parse(std::string_view pattern) {
  if (pattern.empty()) {
    throw std::invalid_argument("empty label pattern");
  }
  // Labels are UTF-8 text; a pattern with a NUL or broken UTF-8 could never
  // be meant as one.
  if (pattern.find('\0') != std::string_view::npos ||
      !g_utf8_validate(pattern.data(), static_cast<gssize>(pattern.size()), nullptr)) {
    throw std::invalid_argument("label pattern is not valid UTF-8 text");
  }
  GlobPattern parsed;
  parsed.text_ = std::string(pattern);
  return parsed;
}

bool GlobPattern::matches(std::string_view label) const { return glob_match(text_, label); }

CommandAuthority CommandAuthority::build() {
  CommandAuthority authority;
  authority.manifests_ = make_manifests();

  Resolver resolver(authority.manifests_);
  resolver.resolve(kCapabilityPermission, nullptr);

  // Every key gets a grant of its own, with its window pattern parsed from
  // the capability's window label.
  const auto grant = [] {
    return Grant{.context = Grant::Context::Local,
                 .remote_pattern = {},
                 .windows = {GlobPattern::parse(kCapabilityWindow)},
                 .webviews = {},
                 .scope_id = std::nullopt};
  };
  for (const std::string &key : resolver.allowed()) {
    authority.allowed_[key].push_back(grant());
  }
  for (const std::string &key : resolver.denied()) {
    authority.denied_[key].push_back(grant());
  }
  return authority;
}

bool CommandAuthority::grant_matches(const Grant &grant, const CommandCall &call) {
  switch (grant.context) {
  case Grant::Context::Local:
    if (call.origin.kind != CallerOrigin::Kind::Local) {
      return false;
    }
    break;
  case Grant::Context::Remote:
    if (call.origin.kind != CallerOrigin::Kind::Remote || grant.remote_pattern.empty() ||
        !glob_match(grant.remote_pattern, call.origin.url)) {
      return false;
    }
    break;
  }
  return any_matches(grant.windows, call.window_label) &&
         (grant.webviews.empty() || any_matches(grant.webviews, call.webview_label));
}

std::optional<std::string> CommandAuthority::resolve_access(const CommandCall &call) const {
  const auto matches = [&call](const std::vector<Grant> &grants) {
    return std::any_of(grants.begin(), grants.end(),
                       [&call](const Grant &grant) { return grant_matches(grant, call); });
  };
  // A matching deny wins over any grant.
  if (const auto denied = denied_.find(call.key);
      denied != denied_.end() && matches(denied->second)) {
    return refusal(call.key);
  }
  if (const auto allowed = allowed_.find(call.key);
      allowed != allowed_.end() && matches(allowed->second)) {
    return std::nullopt;
  }
  return refusal(call.key);
}

} // namespace morvane
