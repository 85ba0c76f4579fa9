#include "shell/gtk/display_style.hpp"

#include "base/glib_ptr.hpp"

namespace morvane::gtk {

void install_display_style(GdkDisplay *display, const char *key, const char *css) {
  if (g_object_get_data(G_OBJECT(display), key))
    return;
  GtkCssProvider *provider = gtk_css_provider_new();
  load_css(provider, css);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display's data owns the provider from here on.
  g_object_set_data_full(G_OBJECT(display), key, provider, g_object_unref);
}

void load_css(GtkCssProvider *provider, std::string_view css) {
  // GTK 4.12 replaced load_from_data, which it deprecates, with the bytes
  // (and string) loaders; GTK 4.8 has only the former.
#if GTK_CHECK_VERSION(4, 12, 0)
  const GBytesPtr bytes(g_bytes_new(css.data(), css.size()));
  gtk_css_provider_load_from_bytes(provider, bytes.get());
#else
  gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()));
#endif
}

} // namespace morvane::gtk
