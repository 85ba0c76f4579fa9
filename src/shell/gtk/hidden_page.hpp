// A view whose page is loaded but not shown yet: the hand-over's page, loaded
// ahead while the first page waits. The view is unmapped, so the page reads
// document.visibilityState "hidden" and its timers run as in a background tab;
// what the page asks of the user in that time (a permission, a script dialog,
// printing, a download, a notification) is held and comes when the page is
// shown, in the order it was asked (lib/handover.hpp, while_hidden). If the
// view goes without being shown, what was held is dropped: requests are
// denied, dialogs dismissed, nothing printed, downloads cancelled or their
// files removed.
#pragma once

#include "lib/handover.hpp"

#include <webkit/webkit.h>

#include <functional>

namespace morvane::gtk {

// From now on `view`'s page is not shown: what hold_while_hidden() is given waits.
void hide_page(WebKitWebView *view);

// `view`'s page is shown: what was held runs, in the order it came.
void show_page(WebKitWebView *view);

// Whether `view`'s page is hidden.
bool page_hidden(WebKitWebView *view);

// When `view`'s page is hidden and `ask` waits until it is shown, keeps
// `release` to run when it is, and `drop` to run if the view goes first, and
// returns true: the caller answers the engine's request as held. Otherwise
// keeps nothing and returns false.
bool hold_while_hidden(WebKitWebView *view, handover::HiddenAsk ask, std::function<void()> release,
                       std::function<void()> drop);

// The view's attach step (view_setup.hpp): the engine's script dialogs
// (alert, confirm, prompt) of a hidden page wait until it is shown.
void hold_hidden_dialogs(WebKitWebView *view);

} // namespace morvane::gtk
