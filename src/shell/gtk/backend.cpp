#include "shell/gtk/backend.hpp"

#include "assets/asset_server.hpp"
#include "lib/navigation.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/navigation_rules.hpp"

#include <memory>
#include <utility>

namespace morvane::gtk {

namespace {

GtkApp *current_app = nullptr;

} // namespace

GtkApp::GtkApp(ShellContext context, GtkApplication *application, bool software_rendering)
    : context_(std::move(context)), application_(application),
      software_rendering_(software_rendering),
      assets_(std::make_unique<AssetServer>(context_.assets, context_.config.app.security.csp,
                                            std::string(app_origin))) {
  current_app = this;
}

GtkApp::~GtkApp() {
  if (current_app == this)
    current_app = nullptr;
}

GtkApp *GtkApp::current() { return current_app; }

void GtkApp::listen_drag_drop(shell::DragDropListener listener) {
  drag_drop_listeners_.push_back(std::move(listener));
}

void GtkApp::emit_drag_drop(const shell::DragDropEvent &event) const {
  for (const auto &listener : drag_drop_listeners_)
    listener(event);
}

const WindowRecord *GtkApp::find_window(std::string_view label) const {
  for (const auto &record : windows_) {
    if (record.label == label)
      return &record;
  }
  return nullptr;
}

const WindowRecord *GtkApp::find_window(WebKitWebView *view) const {
  for (const auto &record : windows_) {
    if (record.view == view)
      return &record;
  }
  return nullptr;
}

// The window, then its view set up with every feature; a window with a
// navigation handler gets the engine's form of it, shared with the view its
// hand-over goes to.
shell::Result<shell::WindowHandle> GtkApp::create_window(const shell::WindowConfig &config) {
  if (auto engine = ensure_engine(); !engine)
    return std::move(engine).error();
  std::shared_ptr<WebKitUserContentFilter> navigation_rules;
  if (config.on_navigation) {
    auto rules = compile_navigation_rules(config.label, config.on_navigation.admits);
    if (!rules)
      return std::move(rules).error();
    navigation_rules = std::move(rules).value();
  }
  WindowRecord &record = open_window(config);
  record.view = create_view(std::make_shared<const shell::WindowConfig>(config), record.overlay,
                            std::move(navigation_rules), false);

  // The first page waits a moment for the desktop's colour preference, so
  // that it does not show in the other scheme first.
  color_scheme_->wait_for_first_answer(DesktopColorScheme::first_page_wait_ms);
  gtk_window_present(record.window);
  webkit_web_view_load_uri(record.view, app_page_url(config.url.app_path).c_str());
  return shell::WindowHandle(config.label);
}

} // namespace morvane::gtk
