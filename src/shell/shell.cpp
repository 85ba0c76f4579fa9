#include "shell/shell.hpp"

namespace morvane::shell {

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle &app, std::string label, WebviewUrl url)
    : app_(app) {
  config_.label = std::move(label);
  config_.url = std::move(url);
}

WebviewWindowBuilder &WebviewWindowBuilder::title(std::string title) {
  config_.title = std::move(title);
  return *this;
}

WebviewWindowBuilder &WebviewWindowBuilder::inner_size(double width, double height) {
  config_.inner_size = LogicalSize{width, height};
  return *this;
}

WebviewWindowBuilder &WebviewWindowBuilder::min_inner_size(double width, double height) {
  config_.min_inner_size = LogicalSize{width, height};
  return *this;
}

WebviewWindowBuilder &WebviewWindowBuilder::resizable(bool resizable) {
  config_.resizable = resizable;
  return *this;
}

WebviewWindowBuilder &WebviewWindowBuilder::on_navigation(NavigationHandler handler) {
  config_.on_navigation = std::move(handler);
  return *this;
}

Result<WindowHandle> WebviewWindowBuilder::build() {
  // Labels name windows to the command authority, so no two open windows
  // share one.
  if (app_.has_window(config_.label))
    return Error{"WindowLabelAlreadyExists", config_.label};
  return app_.create_window(config_);
}

Builder::Builder() : setup_([](AppHandle &) -> Result<void> { return {}; }) {}

Builder &Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

} // namespace morvane::shell
