// Top-level navigations that the engine's content rules never see.
//
// The navigation rules (navigation_rules.hpp) act on requests, and a page's
// navigation to about:blank or to a blob: URL of its own makes none, so a CRM
// page could blank the window by setting its location. WebKitGTK 2.50 tells
// the policy handler neither which frame navigates nor anything else that
// sets the top frame's navigations apart (frames' about:blank and srcdoc
// loads arrive the same way), and its load signals come after the page has
// been replaced. The page itself knows: the web's Navigation API fires a
// cancelable "navigate" event in the navigated frame's own window before it
// goes, for every navigation the page starts (links, forms, script, meta
// refresh). A script in an isolated world of the top frame only listens to
// it and cancels the navigations whose destination has a requestless scheme
// (navigation.hpp). The page cannot reach or remove that listener; frames
// keep loading about:blank and srcdoc as before; the shell's own loads (the
// recovery pages) are not the page's navigations and fire no event.
//
// What stays open: a frame of another origin that navigates the top page
// (which the engine allows only after the user's click in that frame) fires
// no event in the top frame's window.
#pragma once

#include "shell/gtk/view_setup.hpp"

#include <webkit/webkit.h>

#include <span>
#include <string>
#include <string_view>

namespace morvane::gtk {

// The isolated world the guard runs in, and the script message by which it
// announces the top frame's navigations to http(s) addresses to a shell that
// has registered a handler for it in that world.
inline constexpr const char *navigation_guard_world = "morvane-navigation-guard";
inline constexpr const char *top_navigation_message = "morvane-top-navigation";

// The guard's script, cancelling top-level navigations to `schemes`.
std::string navigation_guard_script(std::span<const std::string_view> schemes);

// Turns the engine's Navigation API on in `settings` (WebKitGTK 2.50 ships it
// switched off) and adds the guard to `content`. False when the engine has no
// such feature: the guard is not added then.
bool install_navigation_guard(WebKitSettings *settings, WebKitUserContentManager *content);

// The view's attach step (view_setup.hpp) for a window with a navigation
// handler: the engine's content rules made from it, the guard above, and the
// view's answer to a load the rules refused (the page stays as it was, with no
// error page).
void attach_navigation_rules(const ViewSetup &setup);

} // namespace morvane::gtk
