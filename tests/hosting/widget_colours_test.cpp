// The shell's widget colours on a real display: both schemes' CSS parses in
// the toolkit without an error (a rule it cannot read would be dropped, and
// its colours with it), and the colours follow the toolkit's light or dark
// setting while the window is open.
#include "support.hpp"

#include "lib/contrast.hpp"
#include "shell/gtk/display_style.hpp"

#include <cmath>
#include <string>

using namespace hosting;

namespace {

// The toolkit's parse errors for `css`, one line each.
std::string parse_errors(std::string_view css) {
  std::string errors;
  GtkCssProvider *provider = gtk_css_provider_new();
  g_signal_connect(
      provider, "parsing-error",
      G_CALLBACK(+[](GtkCssProvider *, GtkCssSection *section, const GError *error, gpointer out) {
        char *where = gtk_css_section_to_string(section);
        *static_cast<std::string *>(out) += std::string(where) + ": " + error->message + "\n";
        g_free(where);
      }),
      &errors);
  morvane::gtk::load_css(provider, css);
  g_object_unref(provider);
  return errors;
}

std::string hex(const GdkRGBA &c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", int(std::lround(c.red * 255)),
                int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)));
  return text;
}

// The text colour the toolkit gives `label`.
std::string text_colour(GtkWidget *label) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkRGBA colour;
  gtk_style_context_get_color(gtk_widget_get_style_context(label), &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return hex(colour);
}

} // namespace

int main() {
  TempProfile profile;
  return e2e::run_scenario([&](e2e::Window &w) {
    for (const bool dark : {false, true})
      e2e::check_eq(parse_errors(morvane::contrast::widget_css(dark)), "",
                    std::string("the ") + (dark ? "dark" : "light") +
                        " widget CSS parses without an error");

    // A failure line as the downloads panel shows it, in the window.
    GtkWidget *panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(panel, "morvane-downloads");
    GtkWidget *failed = gtk_label_new("Failed: the disk is full");
    gtk_widget_add_css_class(failed, "failed");
    gtk_box_append(GTK_BOX(panel), failed);
    gtk_widget_set_halign(panel, GTK_ALIGN_START);
    gtk_widget_set_valign(panel, GTK_ALIGN_END);
    gtk_overlay_add_overlay(GTK_OVERLAY(gtk_window_get_child(w.window)), panel);

    GtkSettings *settings = gtk_settings_get_default();
    const struct {
      gboolean prefer_dark;
      const char *expected;
    } schemes[] = {{FALSE, "#b0141f"}, {TRUE, "#ff7b63"}, {FALSE, "#b0141f"}};
    for (const auto &s : schemes) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", s.prefer_dark, nullptr);
      std::string seen;
      e2e::wait_until(
          [&] {
            seen = text_colour(failed);
            return seen == s.expected;
          },
          10);
      e2e::check_eq(seen, s.expected,
                    std::string("the failure text's colour with the ") +
                        (s.prefer_dark ? "dark" : "light") + " scheme");
    }
    gtk_overlay_remove_overlay(GTK_OVERLAY(gtk_window_get_child(w.window)), panel);
  });
}
