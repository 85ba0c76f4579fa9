// No window but the shell's own: a page's window.open gets no web view, and a
// link or form the user opens in a new window or tab (middle button, or Ctrl
// or Shift held), which reaches the view as a navigation of its own, is
// refused rather than loaded in place.
#pragma once

#include "shell/gtk/view_policy.hpp"

#include <webkit/webkit.h>

namespace morvane::gtk {

// The view's attach step (view_setup.hpp).
void refuse_new_windows(WebKitWebView *view, ViewPolicy &policy);

} // namespace morvane::gtk
