#include "shell/gtk/widget_colours.hpp"

#include "lib/contrast.hpp"
#include "shell/gtk/display_style.hpp"

namespace morvane::gtk {

namespace {

constexpr const char *provider_key = "morvane-widget-colours";

// Dark when the application asks for the dark variant (as the desktop's
// preference makes it do) or the theme itself is a dark one.
bool theme_is_dark(GtkSettings *settings) {
  gboolean prefer_dark = FALSE;
  gchar *theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  return dark;
}

void load(GtkSettings *settings, GtkCssProvider *provider) {
  load_css(provider, contrast::widget_css(theme_is_dark(settings)));
}

void reload(GtkSettings *settings, GParamSpec *, gpointer provider) {
  load(settings, GTK_CSS_PROVIDER(provider));
}

} // namespace

void install_widget_colours(GdkDisplay *display) {
  if (g_object_get_data(G_OBJECT(display), provider_key))
    return;
  GtkCssProvider *provider = gtk_css_provider_new();
  GtkSettings *settings = gtk_settings_get_for_display(display);
  load(settings, provider);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The handlers go with the provider, which the display's data owns.
  for (const char *signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
    g_signal_connect_object(settings, signal, G_CALLBACK(reload), provider, G_CONNECT_DEFAULT);
  g_object_set_data_full(G_OBJECT(display), provider_key, provider, g_object_unref);
}

} // namespace morvane::gtk
