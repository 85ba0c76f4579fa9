#include "shell/gtk/view_name.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

namespace morvane::gtk {

namespace {

bool blank(const char *text) {
  for (const char *c = text; c && *c; ++c)
    if (!g_ascii_isspace(*c))
      return false;
  return true;
}

void update_name(WebKitWebView *view, const std::string &window_title) {
  const char *title = webkit_web_view_get_title(view);
  const char *name = blank(title) ? window_title.c_str() : title;
  gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

} // namespace

void name_view_by_its_page(WebKitWebView *view, const std::string &window_title) {
  update_name(view, window_title);
  connect_signal<void(WebKitWebView *, GParamSpec *)>(
      view, "notify::title",
      [window_title](WebKitWebView *self, GParamSpec *) { update_name(self, window_title); });
}

} // namespace morvane::gtk
