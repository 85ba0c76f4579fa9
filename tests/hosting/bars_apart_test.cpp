// The permission bar and the find bar, both shown over the page, never cover
// each other: at the normal text size and with the text twice as large
// (GtkSettings' gtk-xft-dpi doubled), read from their allocations; stacked,
// they cover none of the page's content, the find match it shows included.
#include "support.hpp"

#include <cstdio>
#include <string>

using namespace hosting;

namespace {

struct Bounds {
  graphene_rect_t rect{};
  bool shown = false;
};

// Whether the bar has been laid out: a bar is at least as wide as the
// minimum of its child `part` (the find field, the prompt's sentence); a
// bar just shown may first have a placeholder allocation.
bool laid_out(GtkWidget *bar, const char *part) {
  GtkWidget *child = e2e::find_named(bar, part);
  if (!child)
    return false;
  int min = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min, nullptr, nullptr, nullptr);
  return min > 0 && gtk_widget_get_width(bar) >= min;
}

// The first mapped widget named `name` in the window, once laid out, and its
// bounds in the window's coordinates.
Bounds bounds_of(e2e::Window &w, const char *name, const char *part) {
  Bounds out;
  e2e::find_widget(GTK_WIDGET(w.window), [&](GtkWidget *widget) {
    if (g_strcmp0(gtk_widget_get_name(widget), name) != 0 || !gtk_widget_get_mapped(widget) ||
        !laid_out(widget, part))
      return false;
    out.shown = gtk_widget_compute_bounds(widget, GTK_WIDGET(w.window), &out.rect);
    return out.shown;
  });
  return out;
}

std::string describe(const graphene_rect_t &r) {
  char text[96];
  std::snprintf(text, sizeof text, "%.0f,%.0f %.0fx%.0f", r.origin.x, r.origin.y, r.size.width,
                r.size.height);
  return text;
}

// Checks that the two bars are shown and apart, once the find bar is at
// least `min_find_width` wide (the text size having reached it: its field is
// so many characters wide).
void check_apart(e2e::Window &w, double min_find_width, const std::string &when) {
  Bounds prompt, find;
  const bool laid_out = e2e::wait_until(
      [&] {
        prompt = bounds_of(w, "morvane-permission-prompt", "morvane-permission-text");
        find = bounds_of(w, "morvane-find-bar", "morvane-find-entry");
        return prompt.shown && find.shown && find.rect.size.width >= min_find_width;
      },
      20);
  e2e::check(laid_out,
             (laid_out ? "both bars are shown " : "precondition failed: both bars are shown ") +
                 when + " (find bar " + describe(find.rect) + ")");
  if (!laid_out)
    return;
  std::printf("%s: permission bar %s, find bar %s\n", when.c_str(), describe(prompt.rect).c_str(),
              describe(find.rect).c_str());
  e2e::check(!graphene_rect_intersection(&prompt.rect, &find.rect, nullptr),
             "the permission bar and the find bar do not cover each other " + when);
}

// The find match the page shows (the engine selects it), in the window's
// coordinates; false when there is none yet.
bool match_bounds(e2e::Window &w, graphene_rect_t &out) {
  const std::string rect = e2e::eval(
      w.view, "(() => { const s = getSelection(); if (!s.rangeCount || s.isCollapsed) return '';"
              " const r = s.getRangeAt(0).getBoundingClientRect();"
              " return [r.x, r.y, r.width, r.height].join(' '); })()");
  double x = 0, y = 0, width = 0, height = 0;
  if (std::sscanf(rect.c_str(), "\"%lf %lf %lf %lf\"", &x, &y, &width, &height) != 4 || width <= 0)
    return false;
  graphene_point_t origin{}, in_window{};
  if (!gtk_widget_compute_point(GTK_WIDGET(w.view.get()), GTK_WIDGET(w.window), &origin,
                                &in_window))
    return false;
  graphene_rect_init(&out, in_window.x + float(x), in_window.y + float(y), float(width),
                     float(height));
  return true;
}

// With the bars stacked, the find match the page shows lies under neither:
// the page begins below them. The match is a word centred on the page's
// first lines, where the permission bar goes below the find bar.
void check_match_clear(e2e::Window &w) {
  GtkWidget *entry = e2e::find_named(GTK_WIDGET(w.window), "morvane-find-entry");
  if (!entry) {
    e2e::check(false, "precondition failed: the find bar has its field");
    return;
  }
  gtk_editable_set_text(GTK_EDITABLE(entry), "needle");
  graphene_rect_t match{}, last{};
  Bounds prompt, find;
  const auto clear = [&] {
    return !graphene_rect_intersection(&match, &prompt.rect, nullptr) &&
           !graphene_rect_intersection(&match, &find.rect, nullptr);
  };
  // Laid out and settled: the same place twice in a row, with both bars up.
  // The page's new top comes after the bars' own layout pass, so a place that
  // has not moved yet may look settled: the wait goes on until the match is
  // clear of the bars, and ends with the last place seen if it never is.
  bool settled = false;
  e2e::wait_until(
      [&] {
        prompt = bounds_of(w, "morvane-permission-prompt", "morvane-permission-text");
        find = bounds_of(w, "morvane-find-bar", "morvane-find-entry");
        const bool same = match_bounds(w, match) && graphene_rect_equal(&match, &last);
        last = match;
        e2e::pump(0.05);
        settled = same && prompt.shown && find.shown;
        return settled && clear();
      },
      20);
  e2e::check(settled, "precondition: the page shows the match \"needle\" and both bars");
  if (!settled)
    return;
  std::printf("match %s, permission bar %s, find bar %s\n", describe(match).c_str(),
              describe(prompt.rect).c_str(), describe(find.rect).c_str());
  e2e::check(prompt.rect.origin.y >= find.rect.origin.y + find.rect.size.height,
             "precondition: the permission bar is below the find bar");
  e2e::check(clear(), "the match shown lies under neither bar");
}

// A picture of the window kept in the build tree (ImageMagick's import, where
// it is installed), to see the two bars.
void keep_picture(e2e::Window &w, const std::string &name) {
  gchar *import = g_find_program_in_path("import");
  if (!import)
    return;
  gchar *folder = g_get_current_dir();
  const std::string path = std::string(folder) + "/bars-apart-" + name + ".png";
  g_free(folder);
  if (run_tool({import, "-window", std::to_string(x11_window(w.window)), path}).status == 0)
    std::printf("picture: %s\n", path.c_str());
  g_free(import);
}

} // namespace

int main() {
  TempProfile profile;
  e2e::LoopbackServer server;
  // A word centred on the page's first lines, where the bars go.
  server.route("/", {200,
                     "text/html",
                     "<!DOCTYPE html><title>CRM</title><body style='margin: 0'>"
                     "<p style='text-align: center; margin: 50px 0 0; font-size: 20px'>"
                     "needle</p><p>CRM page</p></body>",
                     {}});
  return e2e::run_scenario([&](e2e::Window &w) {
    // A window narrow enough that the two bars would share columns.
    gtk_window_set_default_size(w.window, 900, 600);
    const std::string url = server.url("/");
    e2e::eval(w.view, "location.href = " + js_string(url) + "; true");
    if (!e2e::wait_until(
            [&] {
              return e2e::eval(w.view, "location.href") == "\"" + url + "\"" &&
                     e2e::eval(w.view, "document.readyState") == "\"complete\"";
            },
            20)) {
      e2e::check(false, "precondition failed: the window shows " + url);
      return;
    }
    if (!activate(w.window, w.view))
      return;
    e2e::eval(w.view, "Notification.requestPermission(); true");
    e2e::check(press_keys("ctrl+f"), "Ctrl+F is pressed");
    check_apart(w, 1, "at the normal text size");
    check_match_clear(w);
    keep_picture(w, "normal-text");
    const double normal_width =
        bounds_of(w, "morvane-find-bar", "morvane-find-entry").rect.size.width;

    GtkSettings *settings = gtk_settings_get_default();
    int dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    if (dpi <= 0)
      dpi = 96 * 1024;
    g_object_set(settings, "gtk-xft-dpi", 2 * dpi, nullptr);
    check_apart(w, normal_width * 1.3, "with the text at 200 %");
    keep_picture(w, "text-200");
  });
}
