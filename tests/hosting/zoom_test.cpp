// The page cannot be zoomed from the keyboard or with Ctrl and the wheel: the
// keys and wheel turns reach the page, and the zoom level stays at 1.
#include "support.hpp"

#include <cmath>

using namespace hosting;

int main() {
  TempProfile profile;
  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/"), "the app-local page loads");
    e2e::check(activate(w.window, w.view), "the window is active");
    const std::string ratio = e2e::eval(w.view, "window.devicePixelRatio");

    // The pointer rests on the page for the wheel turns.
    auto rect = element_rect(w.view, "#drop-zone");
    e2e::check(rect.has_value(), "the page has a place for the pointer");
    const Pixel p = rect ? window_pixel(w.window, w.view, rect->x + 20, rect->y + 20) : Pixel{};
    e2e::check(move_pointer(w.window, p), "the pointer rests on the page");

    const struct {
      const char *name;
      std::vector<std::string> xdotool; // arguments after "xdotool"
      const char *seen;                 // page-log entries that show the input arrived
    } rows[] = {
        {"Ctrl+plus", {"key", "--clearmodifiers", "ctrl+plus"}, "e.ctrl && e.key == '+'"},
        {"Ctrl+equal", {"key", "--clearmodifiers", "ctrl+equal"}, "e.ctrl && e.key == '='"},
        {"Ctrl+keypad plus", {"key", "--clearmodifiers", "ctrl+KP_Add"}, "e.ctrl && e.key == '+'"},
        {"Ctrl+minus", {"key", "--clearmodifiers", "ctrl+minus"}, "e.ctrl && e.key == '-'"},
        {"Ctrl+keypad minus",
         {"key", "--clearmodifiers", "ctrl+KP_Subtract"},
         "e.ctrl && e.key == '-'"},
        {"Ctrl+0", {"key", "--clearmodifiers", "ctrl+0"}, "e.ctrl && e.key == '0'"},
        {"Ctrl with the wheel up",
         {"keydown", "ctrl", "click", "--repeat", "3", "4", "keyup", "ctrl"},
         "e.type == 'wheel' && e.ctrl && e.dy < 0"},
        {"Ctrl with the wheel down",
         {"keydown", "ctrl", "click", "--repeat", "3", "5", "keyup", "ctrl"},
         "e.type == 'wheel' && e.ctrl && e.dy > 0"},
    };
    for (const auto &row : rows) {
      e2e::eval(w.view, "__log.length = 0; true");
      std::vector<std::string> argv{"xdotool"};
      argv.insert(argv.end(), row.xdotool.begin(), row.xdotool.end());
      e2e::check(run_tool(argv).status == 0, std::string(row.name) + ": given");
      e2e::pump(1.0);
      const std::string seen = e2e::eval(
          w.view, std::string("__log.filter(function (e) { return ") + row.seen + "; }).length");
      e2e::check(seen != "0" && seen.rfind("error", 0) != 0,
                 std::string(row.name) + ": reached the page (" + seen + " events)");
      const double level = webkit_web_view_get_zoom_level(w.view);
      e2e::check(std::fabs(level - 1.0) < 1e-9,
                 std::string(row.name) + ": zoom level " + std::to_string(level));
      e2e::check_eq(e2e::eval(w.view, "window.devicePixelRatio"), ratio,
                    std::string(row.name) + ": device pixel ratio");
      e2e::check_eq(e2e::eval(w.view, "window.visualViewport.scale"), "1",
                    std::string(row.name) + ": visual viewport scale");
    }
  });
}
