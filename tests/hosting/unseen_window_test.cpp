// A window nobody can see costs next to nothing: while it is fully covered by
// other windows, minimised or on another workspace, the page's animation
// frames stop and its document reads hidden; once it is seen again they run at once, and the page
// is as the user left it (keyboard focus in the field, the text typed, the
// scroll position).
//
// The page counts its requestAnimationFrame callbacks; the test reads the
// count over a stretch of time that begins once the change has been seen.
// The thresholds are far apart (many frames a second against next to none),
// so a busy machine does not blur them.
//
//   unseen_window_test covered           another window over all but a strip
//                                        of the window (still seen), then
//                                        over all of it
//   unseen_window_test minimised         minimised, then restored
//   unseen_window_test other_workspace   the desktop shows another workspace
//   unseen_window_test handover_covered  the hand-over to the CRM happens
//                                        while the window is covered
#include "support.hpp"

#include "shell/gtk/x11.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using namespace hosting;

namespace {

const char *const page = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>frames</title>
<style>body { margin: 0; } #note { position: fixed; top: 0; font-size: 24px; } #tall { height: 5000px; }</style>
</head><body>
<input id="note"><div id="tall"></div>
<script>
window.frameCount = 0;
function tick() { window.frameCount++; requestAnimationFrame(tick); }
requestAnimationFrame(tick);
</script></body></html>)";

long long frame_count(WebKitWebView *view) {
  const std::string json = e2e::eval(view, "window.frameCount");
  return std::strtoll(json.c_str(), nullptr, 10);
}

// The page's animation frames per second over `seconds` from now (or -1 when
// the count cannot be read).
double frame_rate(WebKitWebView *view, double seconds = 2) {
  const long long before = frame_count(view);
  const gint64 start = g_get_monotonic_time();
  e2e::pump(seconds);
  const long long after = frame_count(view);
  const double elapsed = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  return after >= before ? double(after - before) / elapsed : -1;
}

std::string visibility(WebKitWebView *view) { return e2e::eval(view, "document.visibilityState"); }

bool reads(WebKitWebView *view, const char *state, double seconds = 15) {
  const std::string want = std::string("\"") + state + "\"";
  return e2e::wait_until([&] { return visibility(view) == want; }, seconds);
}

// The box of the window's X window on the screen.
struct ScreenBox {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

ScreenBox screen_box(GtkWindow *window) {
  Display *display = morvane::gtk::x11::xdisplay(gtk_widget_get_display(GTK_WIDGET(window)));
  const Window xid = x11_window(window);
  ScreenBox box;
  XWindowAttributes attributes{};
  Window child = None;
  if (XGetWindowAttributes(display, xid, &attributes) &&
      XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &box.x, &box.y,
                            &child)) {
    box.width = unsigned(attributes.width);
    box.height = unsigned(attributes.height);
  }
  return box;
}

// A plain X window of another client, above every window (the window manager
// does not place it), until it is dropped: over the whole screen, or over
// `box`.
class Cover {
public:
  explicit Cover(std::optional<ScreenBox> box = std::nullopt) {
    display_ = XOpenDisplay(nullptr);
    if (!display_)
      return;
    const int screen = DefaultScreen(display_);
    const ScreenBox b = box.value_or(ScreenBox{0, 0, unsigned(DisplayWidth(display_, screen)),
                                               unsigned(DisplayHeight(display_, screen))});
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), b.x, b.y, b.width, b.height, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Cover() {
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }
  Cover(const Cover &) = delete;
  Cover &operator=(const Cover &) = delete;

  // The cover is mapped and the topmost of the root's children.
  bool on_top() const {
    if (!display_)
      return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable)
      return false;
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n))
      return false;
    const bool top = n > 0 && children[n - 1] == window_;
    XFree(children);
    return top;
  }

private:
  Display *display_ = nullptr;
  Window window_ = None;
};

bool minimised(GtkWindow *window) {
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

// The page with many frames a second and reading visible, the keyboard focus
// in its field with "ab" typed and the page scrolled down.
bool ready_and_seen(e2e::Window &w, const std::string &name) {
  e2e::check(reads(w.view, "visible"), name + ": the page reads visible");
  const double rate = frame_rate(w.view);
  e2e::check(rate >= 10, name + ": a seen window animates (" + std::to_string(rate) + "/s)");
  if (!activate(w.window, w.view))
    return false;
  e2e::eval(w.view, "document.getElementById('note').focus(); true");
  e2e::check(run_tool({"xdotool", "type", "--delay", "20", "ab"}).status == 0, name + ": typed");
  const bool typed = e2e::wait_until(
      [&] { return e2e::eval(w.view, "document.getElementById('note').value") == "\"ab\""; }, 10);
  e2e::eval(w.view, "window.scrollTo(0, 1200); true");
  const bool ready =
      typed && e2e::wait_until([&] { return e2e::eval(w.view, "window.scrollY") == "1200"; }, 10);
  if (!ready)
    e2e::check(false, "precondition failed: " + name + ": \"ab\" typed and the page scrolled");
  return ready;
}

void check_unseen(e2e::Window &w, const std::string &name) {
  const bool hidden = reads(w.view, "hidden");
  e2e::check(hidden, name + ": the page reads hidden (reads " + visibility(w.view) + ")");
  const double rate = frame_rate(w.view, 3);
  e2e::check(rate >= 0 && rate <= 2,
             name + ": next to no animation frames (" + std::to_string(rate) + "/s)");
}

// Seen again: frames at once, the focus back in the page's field, typing goes
// on where it stopped, the scroll position kept.
void check_seen_again(e2e::Window &w, const std::string &name) {
  e2e::check(reads(w.view, "visible"), name + ": the page reads visible again");
  const double rate = frame_rate(w.view);
  e2e::check(rate >= 10, name + ": animates again (" + std::to_string(rate) + "/s)");
  e2e::check(e2e::wait_until(
                 [&] {
                   return gtk_window_is_active(w.window) &&
                          gtk_widget_has_focus(GTK_WIDGET(w.view.get()));
                 },
                 15),
             name + ": the keyboard focus is back in the page");
  e2e::check_eq(e2e::eval(w.view, "document.activeElement.id"), "\"note\"",
                name + ": the page's focus is still in its field");
  e2e::check_eq(e2e::eval(w.view, "window.scrollY"), "1200", name + ": the scroll position kept");
  e2e::check(run_tool({"xdotool", "type", "--delay", "20", "c"}).status == 0, name + ": typed");
  e2e::check(
      e2e::wait_until(
          [&] { return e2e::eval(w.view, "document.getElementById('note').value") == "\"abc\""; },
          10),
      name + ": typing goes on in the field (holds " +
          e2e::eval(w.view, "document.getElementById('note').value") + ")");
}

// Waits until the cover is on top; a failed precondition if it never is.
bool wait_on_top(const Cover &cover) {
  if (e2e::wait_until([&] { return cover.on_top(); }, 15))
    return true;
  e2e::check(false, "precondition failed: another window is stacked on top");
  return false;
}

GtkWidget *find_part(e2e::Window &w, const char *name) {
  return e2e::find_named(GTK_WIDGET(w.window), name);
}

bool find_bar_open(e2e::Window &w) {
  GtkWidget *bar = find_part(w, "morvane-find-bar");
  return bar && gtk_widget_get_mapped(bar);
}

// The keyboard focus is in the find bar's field (in the text inside it).
bool find_field_focused(e2e::Window &w) {
  GtkWidget *entry = find_part(w, "morvane-find-entry");
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(w.window));
  return entry && focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
}

std::string find_text(e2e::Window &w) {
  GtkWidget *entry = find_part(w, "morvane-find-entry");
  return entry ? gtk_editable_get_text(GTK_EDITABLE(entry)) : "(no field)";
}

// The find bar open with text typed into it: covered and uncovered, it is
// open as it was, with the keyboard in its field, and typing goes on there.
void find_bar_kept(e2e::Window &w) {
  const bool open =
      press_keys("ctrl+f") &&
      e2e::wait_until([&] { return find_bar_open(w) && find_field_focused(w); }, 10) &&
      run_tool({"xdotool", "type", "--delay", "20", "ab"}).status == 0 &&
      e2e::wait_until([&] { return find_text(w) == "ab"; }, 10);
  if (!open) {
    e2e::check(false, "precondition failed: the find bar is open with \"ab\" typed in it");
    return;
  }
  {
    Cover all;
    if (!wait_on_top(all))
      return;
    check_unseen(w, "covered with the find bar open");
  }
  e2e::check(reads(w.view, "visible"), "uncovered with the find bar open: the page reads visible");
  e2e::check(find_bar_open(w), "uncovered: the find bar is still open");
  e2e::check(e2e::wait_until([&] { return find_field_focused(w); }, 10),
             "uncovered: the keyboard is still in the find bar's field");
  e2e::check(run_tool({"xdotool", "type", "--delay", "20", "c"}).status == 0, "typed");
  e2e::check(e2e::wait_until([&] { return find_text(w) == "abc"; }, 10),
             "uncovered: typing goes on in the find bar's field (holds \"" + find_text(w) + "\")");
}

void covered(e2e::Window &w) {
  if (!ready_and_seen(w, "covered"))
    return;
  {
    // All but a strip of 40 pixels at the right: still seen.
    ScreenBox most = screen_box(w.window);
    most.width -= 40;
    Cover part(most);
    if (!wait_on_top(part))
      return;
    const double rate = frame_rate(w.view, 3);
    e2e::check(visibility(w.view) == "\"visible\"" && rate >= 10,
               "partly covered: the page is still seen and animates (reads " + visibility(w.view) +
                   ", " + std::to_string(rate) + "/s)");
    Cover all;
    if (!wait_on_top(all))
      return;
    check_unseen(w, "covered");
  }
  check_seen_again(w, "uncovered");
  find_bar_kept(w);
}

// The desktop shows another workspace, then the window's again.
void other_workspace(e2e::Window &w) {
  if (!ready_and_seen(w, "other workspace"))
    return;
  if (run_tool({"wmctrl", "-s", "1"}).status != 0) {
    e2e::check(false, "precondition failed: the desktop shows workspace 2");
    return;
  }
  check_unseen(w, "other workspace");
  if (run_tool({"wmctrl", "-s", "0"}).status != 0) {
    e2e::check(false, "precondition failed: the desktop shows workspace 1 again");
    return;
  }
  check_seen_again(w, "workspace shown again");
}

// The hand-over to the CRM while the window is covered: the CRM's page
// starts hidden, and shows once the window is uncovered.
void handover_covered(e2e::Window &w, const std::string &crm) {
  {
    Cover all;
    if (!wait_on_top(all))
      return;
    e2e::eval(w.view, "location.href = " + js_string(crm) + "; true");
    if (!e2e::wait_until([&] { return e2e::wait_for_page(w.view, crm, 0); }, 30)) {
      e2e::check(false, "precondition failed: the window is handed over to the test page");
      return;
    }
    check_unseen(w, "handed over while covered");
  }
  e2e::check(reads(w.view, "visible"), "uncovered after the hand-over: the page reads visible");
  const double rate = frame_rate(w.view);
  e2e::check(rate >= 10,
             "uncovered after the hand-over: animates (" + std::to_string(rate) + "/s)");
}

void minimise(e2e::Window &w) {
  if (!ready_and_seen(w, "minimised"))
    return;
  gtk_window_minimize(w.window);
  if (!e2e::wait_until([&] { return minimised(w.window); }, 15)) {
    e2e::check(false, "precondition failed: the window is minimised");
    return;
  }
  check_unseen(w, "minimised");
  gtk_window_present(w.window);
  if (!e2e::wait_until([&] { return !minimised(w.window); }, 15)) {
    e2e::check(false, "precondition failed: the window is restored");
    return;
  }
  check_seen_again(w, "restored");
}

} // namespace

int main(int argc, char **argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const std::map<std::string, void (*)(e2e::Window &)> scenarios{
      {"covered", covered}, {"minimised", minimise}, {"other_workspace", other_workspace}};
  if (!scenarios.count(scenario) && scenario != "handover_covered") {
    std::fprintf(stderr,
                 "usage: unseen_window_test covered|minimised|other_workspace|handover_covered\n");
    return 2;
  }
  TempProfile profile;
  e2e::LoopbackServer server;
  server.route("/", {200, "text/html", page, {}});
  return e2e::run_scenario([&](e2e::Window &w) {
    e2e::check(e2e::wait_for_page(w.view, "morvane://localhost/", 30), "the app-local page loads");
    if (scenario == "handover_covered") {
      handover_covered(w, server.url("/"));
      return;
    }
    e2e::eval(w.view, "location.href = " + js_string(server.url("/")) + "; true");
    if (!e2e::wait_until([&] { return e2e::wait_for_page(w.view, server.url("/"), 0); }, 30)) {
      e2e::check(false, "precondition failed: the window is handed over to the test page");
      return;
    }
    scenarios.at(scenario)(w);
  });
}
