// ShellContext: everything the shell is configured with, as literals of the
// program. Built once at start-up on the context thread, read-only afterwards.
#pragma once

#include "assets/asset_table.hpp"
#include "lib/authority.hpp"
#include "lib/build_config.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The product's identity, from the build (one source: the top CMakeLists.txt).
inline constexpr std::string_view product_name = build::product_name;
inline constexpr std::string_view version_text = build::version;
inline constexpr std::string_view app_identifier = build::app_identifier;
inline constexpr std::string_view main_window_label = "main";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;   // pre-release label, empty when absent
  std::string build; // build metadata, empty when absent

  // Throws std::invalid_argument when `text` is not a semantic version.
  static SemVer parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SemVer &, const SemVer &) = default;
};

struct ProductIdentity {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
};

// A window the runner would open by itself; the shell declares none.
struct WindowDescription {
  std::string label;
};

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // false: the asset server completes both script-src and style-src.
  bool disable_csp_completion = false;
  AssetProtocol asset_protocol;
  enum class Pattern { Direct, Isolated } pattern = Pattern::Direct;
  std::vector<std::string> inline_capabilities;
  std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
};

struct TrayIcon {};

struct AppSettings {
  std::vector<WindowDescription> windows;
  SecuritySettings security;
  std::optional<TrayIcon> tray_icon;
  bool global_bridge_object = false;
  bool macos_private_api = false;
  bool linux_app_identifier = false;
};

struct BuildSettings {
  std::optional<std::string> dev_url;
  std::string frontend_dist; // a folder, never a URL
  bool remove_unused_commands = false;
  std::vector<std::string> features;
  std::vector<std::string> additional_watch_folders;
};

struct PackagingSettings {
  std::vector<std::string_view> icons;
};

struct Config {
  ProductIdentity identity;
  AppSettings app;
  BuildSettings build;
  PackagingSettings bundle;
  std::map<std::string, std::string> plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// RGBA pixels, rows top to bottom, referred to in read-only data.
struct WindowIcon {
  std::span<const unsigned char> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ShellContext {
  Config config;
  PackageInfo package_info;
  std::optional<WindowIcon> default_window_icon;
  std::optional<std::vector<unsigned char>> app_icon;
  AssetTable assets;
  CommandAuthority authority;
  std::optional<std::vector<std::string_view>> plugin_scripts;
};

// The content security policy of the embedded pages, its origins taken from
// the host build settings.
std::string content_security_policy();

// The one build operation: takes the asset table over and returns the
// finished record. Throws when a compiled-in literal fails to parse.
ShellContext build_context(AssetTable assets);

// The compiled-in default window icon (32 x 32 RGBA, 4096 bytes).
WindowIcon default_window_icon();

} // namespace morvane
