#include "support.hpp"

#include "shell/gtk/x11.hpp"

#include <X11/Xlib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdio>

namespace hosting {

TempProfile::TempProfile() {
  char *dir = g_dir_make_tmp("morvane-hosting-XXXXXX", nullptr);
  path_ = dir ? dir : "";
  g_free(dir);
  g_setenv("E2E_PROFILE_DIR", path_.c_str(), TRUE);
}

TempProfile::~TempProfile() {
  if (!path_.empty())
    remove_tree(path_);
}

namespace {

std::vector<const char *> c_argv(const std::vector<std::string> &argv) {
  std::vector<const char *> out;
  for (const auto &a : argv)
    out.push_back(a.c_str());
  out.push_back(nullptr);
  return out;
}

std::string joined(const std::vector<std::string> &argv) {
  std::string out;
  for (const auto &a : argv)
    out += (out.empty() ? "" : " ") + a;
  return out;
}

} // namespace

ToolResult run_tool(const std::vector<std::string> &argv, double seconds) {
  ToolResult result;
  GError *error = nullptr;
  auto args = c_argv(argv);
  GSubprocess *process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!process) {
    std::printf("cannot run %s: %s\n", joined(argv).c_str(), error->message);
    g_clear_error(&error);
    return result;
  }
  struct Done {
    bool done = false;
    char *out = nullptr;
  };
  auto *done = new Done;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject *source, GAsyncResult *res, gpointer data) {
        auto *d = static_cast<Done *>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &d->out, nullptr, nullptr);
        d->done = true;
      },
      done);
  if (e2e::wait_until([&] { return done->done; }, seconds)) {
    result.status =
        g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    result.out = done->out ? done->out : "";
    g_free(done->out);
    delete done;
  } else {
    // The reply may still come; the state stays allocated for it.
    std::printf("%s took longer than %.0f s\n", joined(argv).c_str(), seconds);
    g_subprocess_force_exit(process);
  }
  g_object_unref(process);
  return result;
}

Process::Process(const std::vector<std::string> &argv) {
  GError *error = nullptr;
  auto args = c_argv(argv);
  process_ = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!process_) {
    std::printf("cannot start %s: %s\n", joined(argv).c_str(), error->message);
    g_clear_error(&error);
    return;
  }
  cancel_ = g_cancellable_new();
  g_input_stream_read_async(g_subprocess_get_stdout_pipe(process_), buffer_, sizeof buffer_,
                            G_PRIORITY_DEFAULT, cancel_, read_more, this);
}

void Process::read_more(GObject *source, GAsyncResult *res, gpointer data) {
  GError *error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
  if (n <= 0) {
    // End of output, or cancelled because the Process is going away (then
    // `data` must not be touched).
    g_clear_error(&error);
    return;
  }
  auto *self = static_cast<Process *>(data);
  self->out_.append(self->buffer_, std::size_t(n));
  g_input_stream_read_async(G_INPUT_STREAM(source), self->buffer_, sizeof self->buffer_,
                            G_PRIORITY_DEFAULT, self->cancel_, read_more, self);
}

Process::~Process() {
  if (!process_)
    return;
  g_cancellable_cancel(cancel_);
  if (running()) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }
  // Let the cancelled read finish before the buffer goes.
  e2e::pump(0.05);
  g_object_unref(cancel_);
  g_object_unref(process_);
}

bool Process::running() const {
  return process_ && g_subprocess_get_identifier(process_) != nullptr;
}

bool Process::wait_for_output(const std::string &text, double seconds) {
  return e2e::wait_until([&] { return out_.find(text) != std::string::npos; }, seconds);
}

unsigned long x11_window(GtkWindow *window) {
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface ? morvane::gtk::x11::xid(surface) : 0;
}

unsigned toplevel_count() { return g_list_model_get_n_items(gtk_window_get_toplevels()); }

std::optional<Rect> element_rect(WebKitWebView *view, const std::string &selector) {
  const std::string json =
      e2e::eval(view, "(function () { var e = document.querySelector(" + js_string(selector) +
                          "); if (!e) return ''; var r = e.getBoundingClientRect();"
                          " return [r.left, r.top, r.width, r.height].join(' '); })()");
  Rect r;
  // The result is a JSON string: "x y w h".
  if (std::sscanf(json.c_str(), "\"%lf %lf %lf %lf\"", &r.x, &r.y, &r.width, &r.height) != 4)
    return std::nullopt;
  return r;
}

Pixel window_pixel(GtkWindow *window, WebKitWebView *view, double x, double y) {
  graphene_point_t in{};
  in.x = float(x);
  in.y = float(y);
  graphene_point_t out;
  if (!gtk_widget_compute_point(GTK_WIDGET(view), GTK_WIDGET(window), &in, &out))
    out = in;
  // Widget coordinates of the window are offset from its surface by the
  // client-side decorations, if any.
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  const int scale = gdk_surface_get_scale_factor(gtk_native_get_surface(GTK_NATIVE(window)));
  return Pixel{int(std::lround((out.x + sx) * scale)), int(std::lround((out.y + sy) * scale))};
}

namespace {

// Records a failed precondition of a test step: the test could not set up
// what its next action needs, which says nothing about the product.
bool precondition(bool ok, const std::string &what) {
  if (!ok)
    std::printf("precondition failed: %s\n", what.c_str());
  return ok;
}

Display *x11_display(GtkWindow *window) {
  return morvane::gtk::x11::xdisplay(gtk_widget_get_display(GTK_WIDGET(window)));
}

// Whether `w` is `top` or lies inside it (GTK keeps a child window of its
// toplevel for the keyboard focus).
bool within(Display *display, Window w, Window top) {
  while (w != None && w != top) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count))
      return false;
    if (children)
      XFree(children);
    if (w == root)
      return false;
    w = parent;
  }
  return w == top;
}

// The X server gives the keyboard focus to the window.
bool has_x11_focus(GtkWindow *window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x11_display(window), &focus, &revert);
  return within(x11_display(window), focus, x11_window(window));
}

// The pointer is at (x, y) of the window and nothing covers it there:
// following the windows under the pointer down from the root (through the
// window manager's frame) reaches it.
bool pointer_at(GtkWindow *window, int x, int y) {
  Display *display = x11_display(window);
  const Window target = x11_window(window);
  Window w = DefaultRootWindow(display);
  for (;;) {
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, w, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
      return false;
    if (child == target)
      break;
    w = child;
  }
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(display, target, &root, &child, &rx, &ry, &wx, &wy, &mask) && wx == x &&
         wy == y;
}

// The view's size stays the same across a few polls: the window manager has
// placed and sized the window.
bool settled_size(WebKitWebView *view) {
  int width = -1, height = -1, same = 0;
  return e2e::wait_until(
      [&] {
        const int w = gtk_widget_get_width(GTK_WIDGET(view));
        const int h = gtk_widget_get_height(GTK_WIDGET(view));
        same = (w > 0 && w == width && h == height) ? same + 1 : 0;
        width = w;
        height = h;
        return same >= 3;
      },
      30);
}

} // namespace

bool activate(GtkWindow *window, WebKitWebView *view) {
  const std::string id = std::to_string(x11_window(window));
  if (!precondition(settled_size(view), "the window reaches a steady size within 30 s"))
    return false;
  run_tool({"xdotool", "windowactivate", "--sync", id});
  gtk_widget_grab_focus(GTK_WIDGET(view));
  // Both sides agree: the X server gives our window the keyboard focus and
  // GTK has seen it become active with the focus in the view.
  const bool active = e2e::wait_until(
      [&] {
        if (!gtk_window_is_active(window) || !gtk_widget_has_focus(GTK_WIDGET(view)))
          return false;
        return has_x11_focus(window);
      },
      30);
  return precondition(
      active, "the window is active with the keyboard focus in the view (GTK: " +
                  std::string(gtk_window_is_active(window) ? "active" : "inactive") +
                  ", view focus " + (gtk_widget_has_focus(GTK_WIDGET(view)) ? "yes" : "no") +
                  "; X focus " + (has_x11_focus(window) ? "yes" : "no") + ")");
}

namespace {

// The element's box in the page, once it is laid out and two reads in a row
// agree (it keeps its place).
std::optional<Rect> settled_rect(WebKitWebView *view, const std::string &selector) {
  std::optional<Rect> last, settled;
  e2e::wait_until(
      [&] {
        const auto r = element_rect(view, selector);
        if (r && r->width >= 1 && r->height >= 1 && last && r->x == last->x && r->y == last->y &&
            r->width == last->width && r->height == last->height)
          settled = r;
        last = r;
        return settled.has_value();
      },
      15);
  return settled;
}

} // namespace

bool move_pointer(GtkWindow *window, Pixel p) {
  // (Not xdotool's --sync: it waits for the pointer to move, forever when it
  // is already there.)
  run_tool({"xdotool", "mousemove", "--window", std::to_string(x11_window(window)),
            std::to_string(p.x), std::to_string(p.y)});
  // The X server has the pointer there, over our own window and uncovered.
  return precondition(e2e::wait_until([&] { return pointer_at(window, p.x, p.y); }, 10),
                      "the pointer rests at (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                          ") in the test's own window, uncovered");
}

bool click_element(GtkWindow *window, WebKitWebView *view, const std::string &selector, int button,
                   const std::string &modifier) {
  if (!precondition(gtk_window_is_active(window), "the window is active before the click"))
    return false;
  const auto rect = settled_rect(view, selector);
  if (!precondition(rect.has_value(), selector + " is laid out and keeps its place"))
    return false;
  const Pixel p = window_pixel(window, view, rect->x + rect->width / 2, rect->y + rect->height / 2);
  if (!move_pointer(window, p))
    return false;
  // The move again in the same xdotool run as the press (a no-op now): the
  // engine gives a press the page's user activation reliably only when a
  // pointer motion came just before it, as with a hand on a mouse.
  std::vector<std::string> argv{"xdotool",           "mousemove",
                                "--window",          std::to_string(x11_window(window)),
                                std::to_string(p.x), std::to_string(p.y)};
  if (!modifier.empty())
    argv.insert(argv.end(), {"keydown", modifier});
  argv.insert(argv.end(), {"click", std::to_string(button)});
  if (!modifier.empty())
    argv.insert(argv.end(), {"keyup", modifier});
  return run_tool(argv).status == 0;
}

bool page_focus_in(WebKitWebView *view, const std::string &selector) {
  return e2e::eval(view,
                   "document.hasFocus() && document.activeElement === document.querySelector(" +
                       js_string(selector) + ")") == "true";
}

bool click_into(GtkWindow *window, WebKitWebView *view, const std::string &selector) {
  if (!click_element(window, view, selector))
    return false;
  return precondition(e2e::wait_until([&] { return page_focus_in(view, selector); }, 15),
                      "the click puts the page's focus in " + selector);
}

bool type_into(GtkWindow *window, WebKitWebView *view, const std::string &selector,
               const std::string &text) {
  if (!click_into(window, view, selector))
    return false;
  if (!precondition(run_tool({"xdotool", "type", "--delay", "20", text}).status == 0,
                    "xdotool types \"" + text + "\""))
    return false;
  const std::string value = "document.querySelector(" + js_string(selector) + ").value";
  return precondition(
      e2e::wait_until([&] { return e2e::eval(view, value) == js_string(text); }, 15),
      selector + " holds the typed \"" + text + "\" (holds " + e2e::eval(view, value) + ")");
}

namespace {
bool context_menu_open = false;
}

std::vector<gulong> watch_context_menu(WebKitWebView *view) {
  return {g_signal_connect(view, "context-menu",
                           G_CALLBACK(+[](WebKitWebView *, WebKitContextMenu *,
                                          WebKitHitTestResult *, gpointer) -> gboolean {
                             context_menu_open = true;
                             return FALSE;
                           }),
                           nullptr),
          g_signal_connect(
              view, "context-menu-dismissed",
              G_CALLBACK(+[](WebKitWebView *, gpointer) { context_menu_open = false; }), nullptr)};
}

e2e::EveryView watch_context_menus(GCallback on_context_menu) {
  return e2e::EveryView([on_context_menu](WebKitWebView *view) {
    std::vector<gulong> ids{g_signal_connect(view, "context-menu", on_context_menu, nullptr)};
    for (gulong id : watch_context_menu(view))
      ids.push_back(id);
    return ids;
  });
}

ContextMenuRecord &last_context_menu() {
  static ContextMenuRecord record;
  return record;
}

e2e::EveryView record_context_menus() {
  return watch_context_menus(G_CALLBACK(+[](WebKitWebView *, WebKitContextMenu *menu,
                                            WebKitHitTestResult *, gpointer) -> gboolean {
    ContextMenuRecord &record = last_context_menu();
    record.actions.clear();
    for (GList *l = webkit_context_menu_get_items(menu); l; l = l->next)
      record.actions.push_back(
          webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem *>(l->data)));
    record.shown = true;
    return FALSE;
  }));
}

bool dismiss_context_menu() {
  if (!context_menu_open)
    return true;
  press_keys("Escape");
  return precondition(e2e::wait_until([] { return !context_menu_open; }, 10),
                      "the context menu closes on Escape");
}

bool press_keys(const std::string &keys) {
  return run_tool({"xdotool", "key", "--clearmodifiers", keys}).status == 0;
}

std::string page_file(const std::string &name) {
  char *path = g_build_filename(HOSTING_PAGES_DIR, name.c_str(), nullptr);
  char *text = nullptr;
  gsize length = 0;
  std::string out;
  if (g_file_get_contents(path, &text, &length, nullptr))
    out.assign(text, length);
  else
    std::printf("cannot read %s\n", path);
  g_free(text);
  g_free(path);
  return out;
}

void serve_test_page(e2e::LoopbackServer &server) {
  server.route("/", {200, "text/html", page_file("index.html"), {}});
  server.route("/page.js", {200, "text/javascript", page_file("page.js"), {}});
  server.route("/page.css", {200, "text/css", page_file("page.css"), {}});
}

} // namespace hosting
