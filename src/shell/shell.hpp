// The window shell: application builder with a setup hook, a runner with its
// event loop, and a builder for windows whose client area is one web view.
// Portable; each platform supplies a backend (run_application and the
// AppHandle behind it). The GTK 4 + WebKitGTK backend lives in shell/gtk.
#pragma once

#include "base/result.hpp"
#include "lib/navigation.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {
struct ShellContext;
}

namespace morvane::shell {

// The shell's errors and results are the core's (lib/result.hpp).
using morvane::Error;
using morvane::Result;

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// The destinations a navigation filter admits are the core's.
using morvane::AdmittedDestination;

// A window's navigation handler: the decision for one URL (the engine's URL
// text), and the list of destinations it admits. The two must agree:
// `allows(url)` is true exactly for URLs on an admitted destination. A backend
// whose engine tells top-level navigations from those of frames asks `allows`
// before each top-level one; the GTK backend, whose engine does not, has the
// engine enforce `admits` itself (shell/gtk/navigation_rules.hpp).
struct NavigationHandler {
  std::function<bool(std::string_view url)> allows;
  std::span<const AdmittedDestination> admits;
  explicit operator bool() const { return bool(allows); }
};

// Where a window's web view starts: a path of the embedded front end.
struct WebviewUrl {
  std::string app_path;
  static WebviewUrl app(std::string path) { return WebviewUrl{std::move(path)}; }
};

struct WindowConfig {
  std::string label;
  WebviewUrl url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  NavigationHandler on_navigation;
};

// A drag of files over a window's web view, as the shell's own event system
// reports it. Pages never receive dragged files.
struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave } kind;
  std::string window_label;
  std::vector<std::string> paths; // set on Enter and Drop
  double x = 0;                   // position in the web view, logical pixels
  double y = 0;
};
using DragDropListener = std::function<void(const DragDropEvent &)>;

// A reference to a window the shell owns; dropping it leaves the window open.
class WindowHandle {
public:
  explicit WindowHandle(std::string label) : label_(std::move(label)) {}
  const std::string &label() const { return label_; }

private:
  std::string label_;
};

// The running application as the setup hook sees it.
class AppHandle {
public:
  virtual ~AppHandle() = default;
  virtual const ShellContext &context() const = 0;
  // Whether a window with this label is open.
  virtual bool has_window(std::string_view label) const = 0;
  // Creates the native window and its web view now, on the main thread. The
  // label is not in use (WebviewWindowBuilder checks).
  virtual Result<WindowHandle> create_window(const WindowConfig &config) = 0;
  // Subscribes to file drag-and-drop events of every window.
  virtual void listen_drag_drop(DragDropListener listener) = 0;
};

class WebviewWindowBuilder {
public:
  WebviewWindowBuilder(AppHandle &app, std::string label, WebviewUrl url);
  WebviewWindowBuilder &title(std::string title);
  WebviewWindowBuilder &inner_size(double width, double height);
  WebviewWindowBuilder &min_inner_size(double width, double height);
  WebviewWindowBuilder &resizable(bool resizable);
  WebviewWindowBuilder &on_navigation(NavigationHandler handler);
  Result<WindowHandle> build();

private:
  AppHandle &app_;
  WindowConfig config_;
};

// Succeeds, or returns the hook's error.
using SetupHook = std::function<Result<void>(AppHandle &)>;

class Builder {
public:
  // The shell's defaults: a setup hook that does nothing and succeeds.
  Builder();
  // Replaces the setup hook; the one replaced is released.
  Builder &setup(SetupHook hook);
  const SetupHook &setup_hook() const { return setup_; }

private:
  SetupHook setup_;
};

// How a run ended well.
enum class RunEnd {
  // The last window has been closed.
  LastWindowClosed,
  // Another process of the program holds the profile (found where the session
  // bus could not pass this start on): the loop has been stopped with nothing
  // opened, and the start ends with status 0.
  AlreadyRunning,
};

// Why a run failed, and at which stage.
struct RunError {
  enum class Stage {
    Backend, // building the application failed before the loop started
    Setup,   // the setup hook returned an error: the loop has been stopped
  } stage;
  Error error;
};

// Builds the application and runs its event loop on the calling thread. Calls
// the setup hook once when the loop is ready. Returns when the last window has
// been closed, or with an error. Implemented by the platform backend.
Result<RunEnd, RunError> run_application(Builder builder, ShellContext context);

} // namespace morvane::shell
