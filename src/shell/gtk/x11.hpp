#pragma once

// The few GDK X11 calls the shell and its tests make, in one place.
//
// GTK 4.18 deprecates its whole X11 API along with the X11 backend, and gives
// nothing in its place: what the shell does through it (writing _NET_WM_ICON
// itself, reading the window manager's workspace properties and the stacking
// of the screen's windows) has no GDK counterpart. The calls stay while GTK 4
// has an X11 backend, with the deprecation warnings turned off for the lines
// below alone, and only from the release that deprecates them.

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace morvane::gtk::x11 {

#if GTK_CHECK_VERSION(4, 18, 0)
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#endif

inline Display *xdisplay(GdkDisplay *display) { return gdk_x11_display_get_xdisplay(display); }

inline Window xid(GdkSurface *surface) { return gdk_x11_surface_get_xid(surface); }

inline Atom atom(GdkDisplay *display, const char *name) {
  return gdk_x11_get_xatom_by_name_for_display(display, name);
}

// X errors the display reports while it lives are ignored (a window may go
// away between a look-up and a query of it).
class IgnoredErrors {
public:
  explicit IgnoredErrors(GdkDisplay *display) : display_(display) {
    gdk_x11_display_error_trap_push(display_);
  }
  ~IgnoredErrors() { gdk_x11_display_error_trap_pop_ignored(display_); }
  IgnoredErrors(const IgnoredErrors &) = delete;
  IgnoredErrors &operator=(const IgnoredErrors &) = delete;

private:
  GdkDisplay *display_;
};

#if GTK_CHECK_VERSION(4, 18, 0)
G_GNUC_END_IGNORE_DEPRECATIONS
#endif

} // namespace morvane::gtk::x11
#endif
