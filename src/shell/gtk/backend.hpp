// The GTK 4 + WebKitGTK 6.0 backend of the window shell.
#pragma once

#include "lib/context.hpp"
#include "shell/gtk/color_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/instance.hpp"
#include "shell/gtk/sandbox_check.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace morvane {
class AssetServer;
}

namespace morvane::gtk {

class Downloads;

// A window the shell opened. GTK owns the widgets; the record is erased when
// the window is destroyed.
struct WindowRecord {
  std::string label;
  GtkWindow *window = nullptr;
  // The window's child: the web view fills it, and the shell's own widgets
  // (download indicator, prompts, find bar) float over the page in it, so the
  // page's client area keeps its size when they show.
  GtkOverlay *overlay = nullptr;
  // The view the window shows: first the view of the window's first page
  // (over the hand-over's view, which is the overlay's main child), then the
  // one that took the hand-over (handover.hpp). Null only while the window
  // is being made.
  WebKitWebView *view = nullptr;
};

class GtkApp final : public shell::AppHandle {
public:
  // `software_rendering`: the machine has no GPU, so the engine's accelerated
  // compositing stays off as well.
  GtkApp(ShellContext context, GtkApplication *application, bool software_rendering);
  ~GtkApp() override;
  GtkApp(const GtkApp &) = delete;
  GtkApp &operator=(const GtkApp &) = delete;

  const ShellContext &context() const override { return context_; }
  bool has_window(std::string_view label) const override { return find_window(label) != nullptr; }
  shell::Result<shell::WindowHandle> create_window(const shell::WindowConfig &config) override;
  void listen_drag_drop(shell::DragDropListener listener) override;
  void emit_drag_drop(const shell::DragDropEvent &event) const;

  // The windows that are open, and the one that holds `view`.
  const std::list<WindowRecord> &windows() const { return windows_; }
  const WindowRecord *find_window(std::string_view label) const;
  const WindowRecord *find_window(WebKitWebView *view) const;

  GtkApplication *application() const { return application_; }
  // The application's connection to the session bus, which every part of the
  // shell that talks to the desktop uses. Null before the application is
  // registered (its startup), and where there is no session bus.
  GDBusConnection *session_bus() const {
    return g_application_get_dbus_connection(G_APPLICATION(application_));
  }
  const AssetServer &asset_server() const { return *assets_; }
  WebKitNetworkSession *network_session() const { return network_session_.get(); }
  // The machine has no GPU: the engine's accelerated compositing stays off.
  bool software_rendering() const { return software_rendering_; }

  // A web view of the window made from `config`, set up with every feature
  // (view_setup.hpp): the window's first view, made the overlay's main child,
  // or, with `takes_handover`, the view its hand-over goes to (returned
  // floating, for the hand-over to lay in the overlay).
  WebKitWebView *create_view(std::shared_ptr<const shell::WindowConfig> config, GtkOverlay *overlay,
                             std::shared_ptr<WebKitUserContentFilter> navigation_rules,
                             bool takes_handover);
  // The window `label` shows `view` in place of the one shown, which goes;
  // the window's keys act on it from now on.
  void show_view(const std::string &label, WebKitWebView *view);

  // Calls `observer` with each web view made from now on, before its first
  // load: tests follow a window's pages across the hand-over with it.
  void observe_views(std::function<void(WebKitWebView *)> observer) {
    view_observers_.push_back(std::move(observer));
  }

  // The application being run on this thread, if any (for the bridge and tests).
  static GtkApp *current();

  // Whether making the engine failed because another process holds the
  // profile: this start is to end quietly, with nothing opened.
  bool profile_in_use() const { return profile_in_use_; }

private:
  // Creates the engine's context and profile once.
  shell::Result<void> ensure_engine();
  // The steps of create_window: the engine settings of a view (view_setup.cpp),
  // and the window with its overlay, keys and record (window.cpp), which the
  // window's view then fills.
  GObjectPtr<WebKitSettings> view_settings() const;
  WindowRecord &open_window(const shell::WindowConfig &config);

  ShellContext context_;
  GtkApplication *application_;
  bool software_rendering_;
  std::unique_ptr<AssetServer> assets_;
  // Bubblewrap tried as the application starts; the engine's set-up waits
  // for the answer.
  SandboxCheck sandbox_check_;
  // The desktop's light or dark preference, followed from the engine's
  // set-up (the application is registered by then) to the end.
  std::unique_ptr<DesktopColorScheme> color_scheme_;
  // Declared before the engine, so it goes after it: the lock is held and the
  // temporary cache kept until the engine is gone.
  std::optional<EngineFolders> folders_;
  bool profile_in_use_ = false;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitNetworkSession> network_session_;
  std::unique_ptr<Downloads> downloads_; // the session's downloads: before it in teardown
  std::list<WindowRecord> windows_;
  std::vector<shell::DragDropListener> drag_drop_listeners_;
  std::vector<std::function<void(WebKitWebView *)>> view_observers_;
};

} // namespace morvane::gtk
