// The native commands of the window shell: every command of the nine command
// groups, whether the group's default set allows it, and whether the GTK 4
// backend can carry it out at all.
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
  bool supported_on_gtk;  // false when GTK 4 offers nothing to carry it out
};

// The command groups, in the order their manifests are listed.
inline constexpr std::array<std::string_view, 9> kGroups = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

namespace detail {
inline constexpr bool D = true;  // in the default set
inline constexpr bool X = false; // has allow-/deny- permissions, not in the default set
inline constexpr bool G = true;  // GTK 4 can carry it out
inline constexpr bool N = false; // GTK 4 cannot
} // namespace detail

// clang-format off
inline constexpr Command kCommands[] = {
    // app: what the shell knows about itself, and application-wide calls.
    {"app", "name",                    detail::D, detail::G},
    {"app", "version",                 detail::D, detail::G},
    {"app", "identifier",              detail::D, detail::G},
    {"app", "package_name",            detail::D, detail::G},
    {"app", "description",             detail::D, detail::G},
    {"app", "authors",                 detail::D, detail::G},
    {"app", "default_window_icon",     detail::D, detail::G},
    {"app", "runtime_version",         detail::D, detail::G}, // the WebKitGTK version
    {"app", "exit",                    detail::X, detail::G},
    {"app", "restart",                 detail::X, detail::N},
    {"app", "set_theme",               detail::X, detail::G},
    {"app", "show",                    detail::X, detail::N}, // no application-wide show/hide
    {"app", "hide",                    detail::X, detail::N},

    // event: the page-side event bus between the shell and its pages.
    {"event", "listen",                detail::D, detail::G},
    {"event", "unlisten",              detail::D, detail::G},
    {"event", "emit",                  detail::D, detail::G},
    {"event", "emit_to",               detail::D, detail::G},

    // image: image handles backed by GdkTexture.
    {"image", "new",                   detail::D, detail::G},
    {"image", "from_bytes",            detail::D, detail::G},
    {"image", "from_path",             detail::D, detail::G},
    {"image", "rgba",                  detail::D, detail::G},
    {"image", "size",                  detail::D, detail::G},

    // menu: GMenu models shown as popover menus.
    {"menu", "new",                    detail::D, detail::G},
    {"menu", "create_default",         detail::D, detail::G},
    {"menu", "append",                 detail::D, detail::G},
    {"menu", "prepend",                detail::D, detail::G},
    {"menu", "insert",                 detail::D, detail::G},
    {"menu", "append_section",         detail::D, detail::G},
    {"menu", "append_submenu",         detail::D, detail::G},
    {"menu", "remove",                 detail::D, detail::G},
    {"menu", "remove_at",              detail::D, detail::G},
    {"menu", "items",                  detail::D, detail::G},
    {"menu", "get",                    detail::D, detail::G},
    {"menu", "id",                     detail::D, detail::G},
    {"menu", "text",                   detail::D, detail::G},
    {"menu", "set_text",               detail::D, detail::G},
    {"menu", "is_enabled",             detail::D, detail::G},
    {"menu", "set_enabled",            detail::D, detail::G},
    {"menu", "is_checked",             detail::D, detail::G},
    {"menu", "set_checked",            detail::D, detail::G},
    {"menu", "set_accelerator",        detail::D, detail::G},
    {"menu", "set_icon",               detail::D, detail::G},
    {"menu", "popup",                  detail::D, detail::G},
    {"menu", "popdown",                detail::D, detail::G},
    {"menu", "set_as_app_menu",        detail::X, detail::G}, // adds a menu bar to every window
    {"menu", "set_as_window_menu",     detail::X, detail::G},

    // path: directory lookups and pure path arithmetic.
    {"path", "resolve_directory",      detail::D, detail::G},
    {"path", "resolve",                detail::D, detail::G},
    {"path", "normalize",              detail::D, detail::G},
    {"path", "join",                   detail::D, detail::G},
    {"path", "dirname",                detail::D, detail::G},
    {"path", "extname",                detail::D, detail::G},
    {"path", "basename",               detail::D, detail::G},
    {"path", "is_absolute",            detail::D, detail::G},

    // resources: handles pages hold on shell objects (images, menus).
    {"resources", "close",             detail::D, detail::G},

    // tray: notification-area icons. GTK 4 has no tray API, so none of these
    // can be carried out here.
    {"tray", "new",                    detail::D, detail::N},
    {"tray", "remove",                 detail::D, detail::N},
    {"tray", "by_id",                  detail::D, detail::N},
    {"tray", "ids",                    detail::D, detail::N},
    {"tray", "is_visible",             detail::D, detail::N},
    {"tray", "title",                  detail::D, detail::N},
    {"tray", "tooltip",                detail::D, detail::N},
    {"tray", "set_icon",               detail::D, detail::N},
    {"tray", "set_menu",               detail::D, detail::N},
    {"tray", "set_title",              detail::D, detail::N},
    {"tray", "set_tooltip",            detail::D, detail::N},
    {"tray", "set_visible",            detail::D, detail::N},

    // webview: the web view inside a window.
    {"webview", "label",               detail::D, detail::G},
    {"webview", "position",            detail::D, detail::G}, // within its window
    {"webview", "size",                detail::D, detail::G},
    {"webview", "zoom_level",          detail::D, detail::G},
    {"webview", "create",              detail::X, detail::G},
    {"webview", "close",               detail::X, detail::G},
    {"webview", "navigate",            detail::X, detail::G},
    {"webview", "reload",              detail::X, detail::G},
    {"webview", "set_position",        detail::X, detail::N},
    {"webview", "set_size",            detail::X, detail::G},
    {"webview", "set_focus",           detail::X, detail::G},
    {"webview", "set_zoom_level",      detail::X, detail::G},
    {"webview", "set_background_color", detail::X, detail::G},
    {"webview", "reparent",            detail::X, detail::G},
    {"webview", "clear_browsing_data", detail::X, detail::G},
    {"webview", "show",                detail::X, detail::G},
    {"webview", "hide",                detail::X, detail::G},

    // window: the top-level GtkWindow. GTK 4 gives applications no window
    // position and no way to place a window, and it has no primary monitor.
    {"window", "label",                detail::D, detail::G},
    {"window", "title",                detail::D, detail::G},
    {"window", "inner_size",           detail::D, detail::G},
    {"window", "outer_size",           detail::D, detail::G},
    {"window", "default_size",         detail::D, detail::G},
    {"window", "min_size",             detail::D, detail::G},
    {"window", "inner_position",       detail::D, detail::N},
    {"window", "outer_position",       detail::D, detail::N},
    {"window", "scale_factor",         detail::D, detail::G},
    {"window", "is_maximized",         detail::D, detail::G},
    {"window", "is_minimized",         detail::D, detail::G},
    {"window", "is_fullscreen",        detail::D, detail::G},
    {"window", "is_focused",           detail::D, detail::G},
    {"window", "is_decorated",         detail::D, detail::G},
    {"window", "is_resizable",         detail::D, detail::G},
    {"window", "is_visible",           detail::D, detail::G},
    {"window", "is_closable",          detail::D, detail::G},
    {"window", "is_modal",             detail::D, detail::G},
    {"window", "is_enabled",           detail::D, detail::G},
    {"window", "is_hide_on_close",     detail::D, detail::G},
    {"window", "icon_name",            detail::D, detail::G},
    {"window", "current_monitor",      detail::D, detail::G},
    {"window", "primary_monitor",      detail::D, detail::N},
    {"window", "available_monitors",   detail::D, detail::G},
    {"window", "monitor_from_point",   detail::D, detail::N},
    {"window", "theme",                detail::D, detail::G},
    {"window", "internal_toggle_maximize", detail::D, detail::G},
    {"window", "internal_toggle_devtools", detail::D, detail::G},
    {"window", "create",               detail::X, detail::G},
    {"window", "close",                detail::X, detail::G},
    {"window", "destroy",              detail::X, detail::G},
    {"window", "set_title",            detail::X, detail::G},
    {"window", "set_size",             detail::X, detail::G},
    {"window", "set_min_size",         detail::X, detail::G},
    {"window", "set_max_size",         detail::X, detail::N},
    {"window", "set_position",         detail::X, detail::N},
    {"window", "center",               detail::X, detail::N},
    {"window", "set_resizable",        detail::X, detail::G},
    {"window", "set_decorations",      detail::X, detail::G},
    {"window", "set_fullscreen",       detail::X, detail::G},
    {"window", "set_focus",            detail::X, detail::G},
    {"window", "set_icon",             detail::X, detail::G},
    {"window", "set_modal",            detail::X, detail::G},
    {"window", "set_enabled",          detail::X, detail::G},
    {"window", "set_always_on_top",    detail::X, detail::N},
    {"window", "set_skip_taskbar",     detail::X, detail::N},
    {"window", "set_cursor_icon",      detail::X, detail::G},
    {"window", "set_theme",            detail::X, detail::G},
    {"window", "request_user_attention", detail::X, detail::N},
    {"window", "maximize",             detail::X, detail::G},
    {"window", "unmaximize",           detail::X, detail::G},
    {"window", "toggle_maximize",      detail::X, detail::G},
    {"window", "minimize",             detail::X, detail::G},
    {"window", "unminimize",           detail::X, detail::G},
    {"window", "show",                 detail::X, detail::G},
    {"window", "hide",                 detail::X, detail::G},
    {"window", "start_dragging",       detail::X, detail::G},
    {"window", "start_resize_dragging", detail::X, detail::G},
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
