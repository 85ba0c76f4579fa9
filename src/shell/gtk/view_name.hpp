// What a screen reader calls the web view: the title of the page it shows,
// or the window's title while the page has none. Without a name of its own
// the toolkit would give the view its class name ("WebKitWebView"), which
// tells a listener nothing.
#pragma once

#include <webkit/webkit.h>

#include <string>

namespace morvane::gtk {

// The view's attach step (view_setup.hpp): names the view now and again with
// every title its pages get; `window_title` stands in for a page without one.
void name_view_by_its_page(WebKitWebView *view, const std::string &window_title);

} // namespace morvane::gtk
