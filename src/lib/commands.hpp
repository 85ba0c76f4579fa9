// The native commands of the window shell: every command of the nine command
// groups, and whether the group's default set allows it. Whether a platform
// can carry a command out is whether its backend has a handler for it (for
// GTK: shell/gtk/bridge.cpp).
//
// This is the one list of commands in the program. The permission manifests
// (one allow- and one deny- permission per command, and a default set per
// group) are generated from it, and the table of commands that pages may call
// is resolved from those manifests (see authority.cpp).
//
// What goes into a default set: the read-only queries and harmless calls of a
// group. Nothing in a default set moves, resizes, retitles, closes or creates a
// window or a web view; the only state changes on a window are the two
// internal toggles (maximise and developer tools) the shell's own pages use.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace morvane::commands {

struct Command {
  std::string_view group; // "window"
  std::string_view name;  // "title"
  bool in_default_set;    // allowed by the group's "default" permission set
};

// The command groups, in the order their manifests are listed.
inline constexpr std::array<std::string_view, 9> kGroups = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

namespace detail {
inline constexpr bool D = true;  // in the default set
inline constexpr bool X = false; // has allow-/deny- permissions, not in the default set
} // namespace detail

// clang-format off
inline constexpr Command kCommands[] = {
    // app: what the shell knows about itself, and application-wide calls.
    {"app", "name",                    detail::D},
    {"app", "version",                 detail::D},
    {"app", "identifier",              detail::D},
    {"app", "package_name",            detail::D},
    {"app", "description",             detail::D},
    {"app", "authors",                 detail::D},
    {"app", "default_window_icon",     detail::D},
    {"app", "runtime_version",         detail::D}, // the WebKitGTK version
    {"app", "exit",                    detail::X},
    {"app", "restart",                 detail::X},
    {"app", "set_theme",               detail::X},
    {"app", "show",                    detail::X}, // no application-wide show/hide
    {"app", "hide",                    detail::X},

    // event: the page-side event bus between the shell and its pages.
    {"event", "listen",                detail::D},
    {"event", "unlisten",              detail::D},
    {"event", "emit",                  detail::D},
    {"event", "emit_to",               detail::D},

    // image: image handles backed by GdkTexture.
    {"image", "new",                   detail::D},
    {"image", "from_bytes",            detail::D},
    {"image", "from_path",             detail::D},
    {"image", "rgba",                  detail::D},
    {"image", "size",                  detail::D},

    // menu: GMenu models shown as popover menus.
    {"menu", "new",                    detail::D},
    {"menu", "create_default",         detail::D},
    {"menu", "append",                 detail::D},
    {"menu", "prepend",                detail::D},
    {"menu", "insert",                 detail::D},
    {"menu", "append_section",         detail::D},
    {"menu", "append_submenu",         detail::D},
    {"menu", "remove",                 detail::D},
    {"menu", "remove_at",              detail::D},
    {"menu", "items",                  detail::D},
    {"menu", "get",                    detail::D},
    {"menu", "id",                     detail::D},
    {"menu", "text",                   detail::D},
    {"menu", "set_text",               detail::D},
    {"menu", "is_enabled",             detail::D},
    {"menu", "set_enabled",            detail::D},
    {"menu", "is_checked",             detail::D},
    {"menu", "set_checked",            detail::D},
    {"menu", "set_accelerator",        detail::D},
    {"menu", "set_icon",               detail::D},
    {"menu", "popup",                  detail::D},
    {"menu", "popdown",                detail::D},
    {"menu", "set_as_app_menu",        detail::X}, // adds a menu bar to every window
    {"menu", "set_as_window_menu",     detail::X},

    // path: directory lookups and pure path arithmetic.
    {"path", "resolve_directory",      detail::D},
    {"path", "resolve",                detail::D},
    {"path", "normalize",              detail::D},
    {"path", "join",                   detail::D},
    {"path", "dirname",                detail::D},
    {"path", "extname",                detail::D},
    {"path", "basename",               detail::D},
    {"path", "is_absolute",            detail::D},

    // resources: handles pages hold on shell objects (images, menus).
    {"resources", "close",             detail::D},

    // tray: notification-area icons. GTK 4 has no tray API, so the GTK
    // backend has no handler for these.
    {"tray", "new",                    detail::D},
    {"tray", "remove",                 detail::D},
    {"tray", "by_id",                  detail::D},
    {"tray", "ids",                    detail::D},
    {"tray", "is_visible",             detail::D},
    {"tray", "title",                  detail::D},
    {"tray", "tooltip",                detail::D},
    {"tray", "set_icon",               detail::D},
    {"tray", "set_menu",               detail::D},
    {"tray", "set_title",              detail::D},
    {"tray", "set_tooltip",            detail::D},
    {"tray", "set_visible",            detail::D},

    // webview: the web view inside a window.
    {"webview", "label",               detail::D},
    {"webview", "position",            detail::D}, // within its window
    {"webview", "size",                detail::D},
    {"webview", "zoom_level",          detail::D},
    {"webview", "create",              detail::X},
    {"webview", "close",               detail::X},
    {"webview", "navigate",            detail::X},
    {"webview", "reload",              detail::X},
    {"webview", "set_position",        detail::X},
    {"webview", "set_size",            detail::X},
    {"webview", "set_focus",           detail::X},
    {"webview", "set_zoom_level",      detail::X},
    {"webview", "set_background_color", detail::X},
    {"webview", "reparent",            detail::X},
    {"webview", "clear_browsing_data", detail::X},
    {"webview", "show",                detail::X},
    {"webview", "hide",                detail::X},

    // window: the top-level GtkWindow. GTK 4 gives applications no window
    // position and no way to place a window, and it has no primary monitor.
    {"window", "label",                detail::D},
    {"window", "title",                detail::D},
    {"window", "inner_size",           detail::D},
    {"window", "outer_size",           detail::D},
    {"window", "default_size",         detail::D},
    {"window", "min_size",             detail::D},
    {"window", "inner_position",       detail::D},
    {"window", "outer_position",       detail::D},
    {"window", "scale_factor",         detail::D},
    {"window", "is_maximized",         detail::D},
    {"window", "is_minimized",         detail::D},
    {"window", "is_fullscreen",        detail::D},
    {"window", "is_focused",           detail::D},
    {"window", "is_decorated",         detail::D},
    {"window", "is_resizable",         detail::D},
    {"window", "is_visible",           detail::D},
    {"window", "is_closable",          detail::D},
    {"window", "is_modal",             detail::D},
    {"window", "is_enabled",           detail::D},
    {"window", "is_hide_on_close",     detail::D},
    {"window", "icon_name",            detail::D},
    {"window", "current_monitor",      detail::D},
    {"window", "primary_monitor",      detail::D},
    {"window", "available_monitors",   detail::D},
    {"window", "monitor_from_point",   detail::D},
    {"window", "theme",                detail::D},
    {"window", "internal_toggle_maximize", detail::D},
    {"window", "internal_toggle_devtools", detail::D},
    {"window", "create",               detail::X},
    {"window", "close",                detail::X},
    {"window", "destroy",              detail::X},
    {"window", "set_title",            detail::X},
    {"window", "set_size",             detail::X},
    {"window", "set_min_size",         detail::X},
    {"window", "set_max_size",         detail::X},
    {"window", "set_position",         detail::X},
    {"window", "center",               detail::X},
    {"window", "set_resizable",        detail::X},
    {"window", "set_decorations",      detail::X},
    {"window", "set_fullscreen",       detail::X},
    {"window", "set_focus",            detail::X},
    {"window", "set_icon",             detail::X},
    {"window", "set_modal",            detail::X},
    {"window", "set_enabled",          detail::X},
    {"window", "set_always_on_top",    detail::X},
    {"window", "set_skip_taskbar",     detail::X},
    {"window", "set_cursor_icon",      detail::X},
    {"window", "set_theme",            detail::X},
    {"window", "request_user_attention", detail::X},
    {"window", "maximize",             detail::X},
    {"window", "unmaximize",           detail::X},
    {"window", "toggle_maximize",      detail::X},
    {"window", "minimize",             detail::X},
    {"window", "unminimize",           detail::X},
    {"window", "show",                 detail::X},
    {"window", "hide",                 detail::X},
    {"window", "start_dragging",       detail::X},
    {"window", "start_resize_dragging", detail::X},
};
// clang-format on

// The key pages use for a command: "plugin:" + group + "|" + name.
inline constexpr std::string_view kKeyPrefix = "plugin:";

// The command a key names, or nullptr when the key is malformed or names no
// command of ours. Says nothing about whether the caller may run it; that is
// the command authority's decision.
constexpr const Command *find_command(std::string_view key) {
  if (!key.starts_with(kKeyPrefix)) {
    return nullptr;
  }
  key.remove_prefix(kKeyPrefix.size());
  const std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) {
    return nullptr;
  }
  const std::string_view group = key.substr(0, bar);
  const std::string_view name = key.substr(bar + 1);
  for (const Command &command : kCommands) {
    if (command.group == group && command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

} // namespace morvane::commands
