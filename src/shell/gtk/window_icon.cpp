#include "shell/gtk/window_icon.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/x11.hpp"

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#endif

#include <cstddef>
#include <memory>
#include <vector>

namespace morvane::gtk {
namespace {

constexpr const char *icon_key = "morvane-window-icon";

// What a window keeps of its icon: the straight RGBA pixels and a texture
// made of them.
struct StoredIcon {
  GBytesPtr rgba;
  GObjectPtr<GdkTexture> texture;
  int width;
  int height;
};

#ifdef GDK_WINDOWING_X11
// _NET_WM_ICON holds width, height, then one ARGB word per pixel, rows top to
// bottom, not premultiplied. GDK fills it from a premultiplied download of the
// texture, which darkens every partly transparent pixel, so the property is
// written again from the pixels as given. Xlib takes 32-bit items as longs.
void set_net_wm_icon(GdkSurface *surface, const StoredIcon &icon) {
  const auto pixels = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
  const auto *rgba = static_cast<const unsigned char *>(g_bytes_get_data(icon.rgba.get(), nullptr));
  std::vector<unsigned long> words;
  words.reserve(2 + pixels);
  words.push_back(static_cast<unsigned long>(icon.width));
  words.push_back(static_cast<unsigned long>(icon.height));
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char *p = rgba + 4 * i;
    words.push_back(static_cast<unsigned long>(p[3]) << 24 |
                    static_cast<unsigned long>(p[0]) << 16 | static_cast<unsigned long>(p[1]) << 8 |
                    static_cast<unsigned long>(p[2]));
  }
  GdkDisplay *display = gdk_surface_get_display(surface);
  XChangeProperty(x11::xdisplay(display), x11::xid(surface), x11::atom(display, "_NET_WM_ICON"),
                  XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(words.data()),
                  static_cast<int>(words.size()));
}
#endif

// Runs after GtkWindow's own realize handler, which sets the surface's icon
// list from the window's icon name (an empty list when it has none).
void on_realize(GtkWidget *widget, gpointer) {
  const auto *icon = static_cast<const StoredIcon *>(g_object_get_data(G_OBJECT(widget), icon_key));
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (!icon || !surface || !GDK_IS_TOPLEVEL(surface))
    return;
  GList list = {icon->texture.get(), nullptr, nullptr};
  // The generic path: on X11 it also sets the WM_HINTS icon pixmap.
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &list);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SURFACE(surface))
    set_net_wm_icon(surface, *icon);
#endif
}

} // namespace

void apply_window_icon(GtkWindow *window, const morvane::WindowIcon &icon) {
  g_return_if_fail(GTK_IS_WINDOW(window));
  const auto stride = static_cast<gsize>(icon.width) * 4;
  g_return_if_fail(icon.width > 0 && icon.height > 0 && icon.rgba.size() == stride * icon.height);

  auto stored = std::make_unique<StoredIcon>(
      StoredIcon{GBytesPtr(g_bytes_new(icon.rgba.data(), icon.rgba.size())), nullptr,
                 static_cast<int>(icon.width), static_cast<int>(icon.height)});
  stored->texture = adopt(gdk_memory_texture_new(stored->width, stored->height, GDK_MEMORY_R8G8B8A8,
                                                 stored->rgba.get(), stride));

  const bool connected = g_object_get_data(G_OBJECT(window), icon_key) != nullptr;
  g_object_set_data_full(G_OBJECT(window), icon_key, stored.release(),
                         destroy_callback_data<StoredIcon>);
  if (!connected)
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), nullptr);
  if (gtk_widget_get_realized(GTK_WIDGET(window)))
    on_realize(GTK_WIDGET(window), nullptr);
}

} // namespace morvane::gtk
