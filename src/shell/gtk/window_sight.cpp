#include "shell/gtk/window_sight.hpp"

#include "base/log.hpp"
#include "lib/window_sight.hpp"

#include "shell/gtk/x11.hpp"

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::gtk {
namespace {

constexpr const char *watch_key = "morvane-window-sight";

class SightWatch {
public:
  SightWatch(GtkWindow *window, std::function<WebKitWebView *()> shown_view)
      : window_(window), shown_view_(std::move(shown_view)) {}
  ~SightWatch() {
    unrealized();
    forget_hidden_view();
  }
  SightWatch(const SightWatch &) = delete;
  SightWatch &operator=(const SightWatch &) = delete;

  // The window has a surface: follow its state and, on X11, what the display
  // says of it.
  void realized() {
    surface_ = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!surface_ || !GDK_IS_TOPLEVEL(surface_))
      return;
    state_handler_ = g_signal_connect(surface_, "notify::state", G_CALLBACK(on_state), this);
#ifdef GDK_WINDOWING_X11
    watch_x11();
#endif
    read_toplevel_state();
    update();
  }

  void unrealized() {
    if (surface_ && state_handler_)
      g_signal_handler_disconnect(surface_, state_handler_);
    if (display_ && xevent_handler_)
      g_signal_handler_disconnect(display_, xevent_handler_);
#ifdef GDK_WINDOWING_X11
    if (coverage_check_)
      g_source_remove(coverage_check_);
    coverage_check_ = 0;
#endif
    surface_ = nullptr;
    display_ = nullptr;
    state_handler_ = xevent_handler_ = 0;
    state_ = {};
  }

  // Hides or shows the page the window shows, as the state says.
  void update() {
    const bool seen = sight::seen(state_);
    WebKitWebView *shown = shown_view_();
    GtkWidget *view = shown ? GTK_WIDGET(shown) : nullptr;
    // A view hidden here that the window no longer shows went with the
    // hand-over; the one shown now is dealt with as any other.
    if (hidden_ && hidden_ != view)
      forget_hidden_view();
    if (!seen && !hidden_ && view) {
      // A view something else keeps out of sight is not this watch's to show.
      if (!gtk_widget_get_child_visible(view))
        return;
      GtkWidget *focus = gtk_window_get_focus(window_);
      focus_in_view_ = focus && (focus == view || gtk_widget_is_ancestor(focus, view));
      hidden_ = view;
      g_object_add_weak_pointer(G_OBJECT(hidden_), reinterpret_cast<gpointer *>(&hidden_));
      // Unmapping the view tells the engine, which hides the page from then on.
      gtk_widget_set_child_visible(view, FALSE);
      log::debug("window unseen: its page is hidden");
    } else if (seen && hidden_) {
      GtkWidget *back = hidden_;
      forget_hidden_view();
      gtk_widget_set_child_visible(back, TRUE);
      // GTK took the keyboard focus from the view as it went out of sight.
      if (focus_in_view_)
        gtk_widget_grab_focus(back);
      log::debug("window seen again: its page is shown");
    }
  }

private:
  void forget_hidden_view() {
    if (hidden_)
      g_object_remove_weak_pointer(G_OBJECT(hidden_), reinterpret_cast<gpointer *>(&hidden_));
    hidden_ = nullptr;
  }

  void read_toplevel_state() {
    const GdkToplevelState state = gdk_toplevel_get_state(GDK_TOPLEVEL(surface_));
    state_.minimised = (state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
#if GTK_CHECK_VERSION(4, 12, 0)
    state_.suspended = (state & GDK_TOPLEVEL_STATE_SUSPENDED) != 0;
#endif
  }

  static void on_state(GdkSurface *, GParamSpec *, gpointer data) {
    auto *self = static_cast<SightWatch *>(data);
    self->read_toplevel_state();
    self->update();
  }

#ifdef GDK_WINDOWING_X11
  // GDK selects the events it wants on its windows; those this watch needs
  // are added to them.
  static void add_event_mask(Display *display, Window window, long mask) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes))
      XSelectInput(display, window, attributes.your_event_mask | mask);
  }

  // A CARDINAL property of one item, if the window has it.
  static std::optional<std::uint32_t> read_cardinal(Display *display, Window window, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *data = nullptr;
    std::optional<std::uint32_t> value;
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &left, &data) == Success &&
        type == XA_CARDINAL && format == 32 && items == 1)
      value = std::uint32_t(*reinterpret_cast<unsigned long *>(data)); // Xlib gives longs
    if (data)
      XFree(data);
    return value;
  }

  // On X11 the window's workspace comes from the window manager's
  // properties, and whether other windows cover it from the stacking of the
  // root's children. (The display's own VisibilityNotify cannot say: GTK's
  // windows have an alpha channel, so the X server draws them off-screen
  // through its composite extension and reports them never obscured.)
  void watch_x11() {
    GdkDisplay *display = gdk_surface_get_display(surface_);
    if (!GDK_IS_X11_DISPLAY(display))
      return;
    Display *xdisplay = x11::xdisplay(display);
    xid_ = x11::xid(surface_);
    root_ = DefaultRootWindow(xdisplay);
    root_depth_ = DefaultDepth(xdisplay, DefaultScreen(xdisplay));
    window_desktop_ = XInternAtom(xdisplay, "_NET_WM_DESKTOP", False);
    current_desktop_ = XInternAtom(xdisplay, "_NET_CURRENT_DESKTOP", False);
    const std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(xdisplay));
    compositing_manager_ = XInternAtom(xdisplay, manager.c_str(), False);
    {
      const x11::IgnoredErrors ignored(display);
      add_event_mask(xdisplay, xid_, PropertyChangeMask | StructureNotifyMask);
      add_event_mask(xdisplay, root_, PropertyChangeMask | SubstructureNotifyMask);
      state_.workspace = read_cardinal(xdisplay, xid_, window_desktop_);
      state_.shown_workspace = read_cardinal(xdisplay, root_, current_desktop_);
    }
    display_ = display;
    xevent_handler_ = g_signal_connect(display, "xevent", G_CALLBACK(on_xevent), this);
    check_coverage_soon();
  }

  static gboolean on_xevent(GdkX11Display *display, gpointer event, gpointer data) {
    auto *self = static_cast<SightWatch *>(data);
    const auto *xevent = static_cast<const XEvent *>(event);
    const Window window = xevent->xany.window;
    switch (xevent->type) {
    case PropertyNotify: {
      const XPropertyEvent &p = xevent->xproperty;
      Display *xdisplay = x11::xdisplay(GDK_DISPLAY(display));
      if (window == self->xid_ && p.atom == self->window_desktop_)
        self->state_.workspace = read_cardinal(xdisplay, self->xid_, self->window_desktop_);
      else if (window == self->root_ && p.atom == self->current_desktop_)
        self->state_.shown_workspace = read_cardinal(xdisplay, self->root_, self->current_desktop_);
      else
        break;
      self->update();
      break;
    }
    // A window of the screen mapped, unmapped, moved, resized or restacked,
    // or this one.
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
    case CirculateNotify:
    case ReparentNotify:
      if (window == self->root_ || window == self->xid_)
        self->check_coverage_soon();
      break;
    default:
      break;
    }
    return FALSE; // GDK handles every event as before
  }

  // A burst of changes (a window being dragged) is looked at once.
  void check_coverage_soon() {
    if (coverage_check_ == 0)
      coverage_check_ = g_idle_add(
          [](gpointer data) -> gboolean {
            auto *self = static_cast<SightWatch *>(data);
            self->coverage_check_ = 0;
            self->state_.covered = self->covered_by_others();
            self->update();
            return G_SOURCE_REMOVE;
          },
          this);
  }

  // Whether the windows stacked above this one cover all of it. Under a
  // compositing manager a window with an alpha channel may let this one show
  // through, so only those without one count there.
  bool covered_by_others() const {
    if (!display_)
      return false;
    Display *xdisplay = x11::xdisplay(display_);
    const x11::IgnoredErrors ignored(display_);
    const bool composited = XGetSelectionOwner(xdisplay, compositing_manager_) != None;
    std::vector<sight::Box> above;
    std::optional<sight::Box> own = own_box(xdisplay);
    const Window top = toplevel_ancestor(xdisplay);
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (own && top != None && XQueryTree(xdisplay, root_, &root, &parent, &children, &count)) {
      // The root's children come from the bottom of the stack up.
      bool past_own = false;
      for (unsigned i = 0; i < count; ++i) {
        if (children[i] == top) {
          past_own = true;
          continue;
        }
        XWindowAttributes a{};
        if (!past_own || !XGetWindowAttributes(xdisplay, children[i], &a) ||
            a.map_state != IsViewable || a.c_class != InputOutput ||
            (composited && a.depth != root_depth_))
          continue;
        above.push_back({a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width});
      }
    }
    if (children)
      XFree(children);
    return own && sight::covered(*own, above);
  }

  // The window manager's frame around this window (or the window itself
  // where it has none): the child of the root that holds it.
  Window toplevel_ancestor(Display *xdisplay) const {
    Window window = xid_;
    for (;;) {
      Window root = None, parent = None, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(xdisplay, window, &root, &parent, &children, &count))
        return None;
      if (children)
        XFree(children);
      if (parent == root_ || parent == None)
        return window;
      window = parent;
    }
  }

  // The window's contents on the screen, without the shadow GTK may draw
  // around them.
  std::optional<sight::Box> own_box(Display *xdisplay) const {
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(xdisplay, xid_, root_, 0, 0, &x, &y, &child))
      return std::nullopt;
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_), &dx, &dy);
    const int scale = gdk_surface_get_scale_factor(surface_);
    return sight::Box{x + int(dx * scale), y + int(dy * scale),
                      gtk_widget_get_width(GTK_WIDGET(window_)) * scale,
                      gtk_widget_get_height(GTK_WIDGET(window_)) * scale};
  }

  Window xid_ = None;
  Window root_ = None;
  Atom window_desktop_ = None;
  Atom current_desktop_ = None;
  Atom compositing_manager_ = None;
  int root_depth_ = 0;
  guint coverage_check_ = 0;
#endif

  GtkWindow *window_;
  std::function<WebKitWebView *()> shown_view_;
  sight::WindowState state_;
  GdkSurface *surface_ = nullptr;
  gulong state_handler_ = 0;
  GdkDisplay *display_ = nullptr;
  gulong xevent_handler_ = 0;
  // The view this watch took out of sight (cleared should it be finalized).
  GtkWidget *hidden_ = nullptr;
  bool focus_in_view_ = false;
};

SightWatch *watch_of(GtkWindow *window) {
  return static_cast<SightWatch *>(g_object_get_data(G_OBJECT(window), watch_key));
}

} // namespace

void hide_page_while_unseen(GtkWindow *window, std::function<WebKitWebView *()> shown_view) {
  auto *watch = new SightWatch(window, std::move(shown_view));
  g_object_set_data_full(G_OBJECT(window), watch_key, watch,
                         [](gpointer data) { delete static_cast<SightWatch *>(data); });
  g_signal_connect(window, "realize",
                   G_CALLBACK(+[](GtkWidget *w, gpointer) { watch_of(GTK_WINDOW(w))->realized(); }),
                   nullptr);
  g_signal_connect(
      window, "unrealize",
      G_CALLBACK(+[](GtkWidget *w, gpointer) { watch_of(GTK_WINDOW(w))->unrealized(); }), nullptr);
  if (gtk_widget_get_realized(GTK_WIDGET(window)))
    watch->realized();
}

void follow_shown_view(GtkWindow *window) {
  if (SightWatch *watch = watch_of(window))
    watch->update();
}

} // namespace morvane::gtk
