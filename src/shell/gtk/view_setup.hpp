// A window's web view is set up in one place. GtkApp::create_view makes it
// with the profile's engine and the shell's settings, then hands it to each
// feature's attach step in the order view_features() declares; the view made
// for a window's hand-over goes through exactly the same steps. No feature
// attaches to a view anywhere else, and none depends on being attached before
// another for the engine's policy requests: those go through the view's one
// dispatcher (view_policy.hpp), in the order written in lib/view_policy.hpp.
#pragma once

#include "shell/gtk/view_policy.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <span>
#include <string_view>

namespace morvane::gtk {

class GtkApp;

struct ViewSetup {
  GtkApp &app;
  // The window's configuration, kept for the hand-over's view.
  std::shared_ptr<const shell::WindowConfig> config;
  // The view, before its first load.
  WebKitWebView *view;
  // The window's overlay: the view lies in it (or will), and the shell's own
  // widgets for the view float over the page in it.
  GtkOverlay *overlay;
  // The view's policy dispatcher.
  ViewPolicy &policy;
  // The engine's form of the window's navigation filter; null when the window
  // has no navigation handler.
  std::shared_ptr<WebKitUserContentFilter> navigation_rules;
  // The view is made to take a window's hand-over (not the window's first).
  bool takes_handover;
};

struct ViewFeature {
  std::string_view name;
  void (*attach)(const ViewSetup &setup);
};

// Every feature a view gets, in the order they are attached.
std::span<const ViewFeature> view_features();

} // namespace morvane::gtk
