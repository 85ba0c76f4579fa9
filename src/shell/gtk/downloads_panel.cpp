#include "shell/gtk/downloads_panel.hpp"

#include "base/i18n.hpp"
#include "lib/downloads.hpp"
#include "lib/language.hpp"
#include "shell/gtk/announce.hpp"
#include "shell/gtk/display_style.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace morvane::gtk::download_panel {

namespace {

constexpr const char *panel_key = "morvane-downloads-panel";
constexpr const char *list_key = "morvane-downloads-list";
constexpr const char *style_key = "morvane-downloads-style";

constexpr const char *style = R"css(
.morvane-downloads {
  border: 1px solid alpha(black, 0.2);
  border-radius: 8px;
  padding: 10px 12px;
  box-shadow: 0 2px 10px alpha(black, 0.25);
}
.morvane-downloads .title { font-weight: bold; }
.morvane-downloads .file-name { font-weight: bold; }
.morvane-downloads .status { font-size: smaller; }
.morvane-downloads button { padding: 2px 8px; min-height: 0; }
)css";

GtkWidget *make_label(const char *name, const char *css_class,
                      GtkAccessibleRole role = GTK_ACCESSIBLE_ROLE_LABEL) {
  GtkWidget *label = widget_with_role(GTK_TYPE_LABEL, role);
  gtk_widget_set_name(label, name);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_widget_add_css_class(label, css_class);
  return label;
}

// Buttons of the indicator act on a click without taking the focus from the
// page; the keyboard reaches them by Tab and F6, and Enter or Space presses
// them.
GtkWidget *make_button(const char *name, const char *text) {
  GtkWidget *button = gtk_button_new_with_label(text);
  gtk_widget_set_name(button, name);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

// The panel's button that held the keyboard is hidden: the keyboard goes to
// `next` when it is shown, else back to the page, never nowhere.
void move_focus_off(GtkWidget *hidden, GtkWidget *next) {
  if (!gtk_widget_has_focus(hidden))
    return;
  if (next && gtk_widget_get_visible(next)) {
    gtk_widget_grab_focus(next);
    return;
  }
  for (GtkWidget *w = hidden; w; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_OVERLAY(w)) {
      if (GtkWidget *page = gtk_overlay_get_child(GTK_OVERLAY(w)))
        gtk_widget_grab_focus(page);
      return;
    }
  }
}

// The list of the window's indicator, made on the window's first download;
// the indicator is shown again if the user had closed it.
GtkWidget *indicator_list(GtkOverlay *overlay) {
  auto *panel = static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(overlay), panel_key));
  if (panel) {
    gtk_widget_set_visible(panel, TRUE);
    return static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(overlay), list_key));
  }
  install_display_style(gtk_widget_get_display(GTK_WIDGET(overlay)), style_key, style);
  panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_name(panel, "morvane-downloads");
  gtk_widget_add_css_class(panel, "background");
  gtk_widget_add_css_class(panel, "morvane-downloads");
  // Named for screen readers. It never takes the keyboard by itself: its
  // buttons are reached by Tab and F6.
  gtk_accessible_update_property(GTK_ACCESSIBLE(panel), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Downloads"), -1);
  gtk_widget_set_halign(panel, GTK_ALIGN_END);
  gtk_widget_set_valign(panel, GTK_ALIGN_END);
  gtk_widget_set_margin_end(panel, 16);
  gtk_widget_set_margin_bottom(panel, 16);
  gtk_widget_set_size_request(panel, 340, -1);

  GtkWidget *header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *title = gtk_label_new(_("Downloads"));
  gtk_widget_add_css_class(title, "title");
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_widget_set_hexpand(title, TRUE);
  GtkWidget *close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_set_name(close, "close");
  gtk_widget_set_tooltip_text(close, _("Close"));
  // An icon alone: without a name a screen reader reads the image's class.
  gtk_accessible_update_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Close downloads"), -1);
  gtk_button_set_has_frame(GTK_BUTTON(close), FALSE);
  gtk_widget_set_focus_on_click(close, FALSE);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](GtkWidget *p) {
                             // Closed from the keyboard, the page takes it back.
                             if (GtkWidget *focus = gtk_root_get_focus(gtk_widget_get_root(p));
                                 focus && gtk_widget_is_ancestor(focus, p))
                               move_focus_off(focus, nullptr);
                             gtk_widget_set_visible(p, FALSE);
                           }),
                           panel);
  gtk_box_append(GTK_BOX(header), title);
  gtk_box_append(GTK_BOX(header), close);

  GtkWidget *list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_name(list, "downloads-list");
  GtkWidget *scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 360);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);

  gtk_box_append(GTK_BOX(panel), header);
  gtk_box_append(GTK_BOX(panel), scroller);
  gtk_overlay_add_overlay(overlay, panel);
  // The overlay owns both widgets; they live as long as it does.
  g_object_set_data(G_OBJECT(overlay), panel_key, panel);
  g_object_set_data(G_OBJECT(overlay), list_key, list);
  return list;
}

std::string display_name(const std::string &path) {
  GCharPtr name(g_filename_display_basename(path.c_str()));
  return name.get();
}

} // namespace

Row Row::share() const {
  return Row{retain(name.get()),
             retain(progress.get()),
             retain(status.get()),
             retain(open.get()),
             retain(folder.get()),
             retain(cancel.get()),
             speech};
}

struct Row::Speech {
  downloads::ProgressSpeech rule;
  guint64 received = 0, total = 0; // the latest progress, not told yet
  guint later = 0;                 // the timeout that tells it
  ~Speech() {
    if (later)
      g_source_remove(later);
  }
};

namespace {

// Whether screen readers are told of the row's `event` now. The end takes
// away a progress still to tell.
bool tell(const Row &row, downloads::ProgressSpeech::Event event) {
  if (!row.speech)
    return false;
  if (event == downloads::ProgressSpeech::Event::Ended && row.speech->later)
    g_source_remove(std::exchange(row.speech->later, 0u));
  return row.speech->rule.tell(event, g_get_monotonic_time());
}

} // namespace

Row add_row(GtkOverlay *overlay, const std::string &name) {
  GtkWidget *list = indicator_list(overlay);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_name(box, "download");
  GtkWidget *label = make_label("name", "file-name");
  gtk_label_set_text(GTK_LABEL(label), name.c_str());
  GtkWidget *progress = gtk_progress_bar_new();
  gtk_widget_set_name(progress, "progress");
  // The bar moves with every piece of data, each a change of its value that
  // would keep a screen reader talking; its figures are in the status line,
  // which screen readers read, so the bar is for the eye only.
  gtk_accessible_update_state(GTK_ACCESSIBLE(progress), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  // A status: screen readers read its changes (announce.hpp), which come at
  // the start, every few seconds and at the end.
  GtkWidget *status = make_label("status", "status", status_role());
  gtk_label_set_text(GTK_LABEL(status), _("Starting"));
  GtkWidget *actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *open = make_button("open", _("Open"));
  GtkWidget *folder = make_button("show-folder", _("Show in Folder"));
  GtkWidget *cancel = make_button("cancel", _("Cancel"));
  gtk_widget_set_visible(open, FALSE);
  gtk_widget_set_visible(folder, FALSE);
  gtk_box_append(GTK_BOX(actions), open);
  gtk_box_append(GTK_BOX(actions), folder);
  gtk_box_append(GTK_BOX(actions), cancel);
  for (GtkWidget *child : {label, progress, status, actions})
    gtk_box_append(GTK_BOX(box), child);
  gtk_box_prepend(GTK_BOX(list), box); // the newest first
  Row row{retain(label),
          retain(progress),
          retain(status),
          retain(open),
          retain(folder),
          retain(cancel),
          std::make_shared<Row::Speech>()};
  if (tell(row, downloads::ProgressSpeech::Event::Started))
    announce(status, name + ": " + _("Starting"));
  return row;
}

void show_name(const Row &row, const std::string &name) {
  gtk_label_set_text(GTK_LABEL(row.name.get()), name.c_str());
}

void set_status(const Row &row, const std::string &text, bool failed) {
  gtk_label_set_text(GTK_LABEL(row.status.get()), text.c_str());
  gtk_widget_set_tooltip_text(row.status.get(), text.c_str());
  if (failed)
    gtk_widget_add_css_class(row.status.get(), "failed");
  else
    gtk_widget_remove_css_class(row.status.get(), "failed");
}

void show_progress(const Row &row, guint64 received, guint64 total) {
  auto *bar = GTK_PROGRESS_BAR(row.progress.get());
  // The sizes are written in the sentence's language ("187,5 kB von 2,0 MB").
  const language::Sentence of = language::translate(N_("%s of %s"));
  if (total > 0)
    gtk_progress_bar_set_fraction(bar, std::min(1.0, double(received) / double(total)));
  else
    gtk_progress_bar_pulse(bar);
  if (!tell(row, downloads::ProgressSpeech::Event::Progress)) {
    // Told once its time comes, if the download has not ended by then.
    Row::Speech &speech = *row.speech;
    speech.received = received;
    speech.total = total;
    if (!speech.later) {
      const std::int64_t wait_us =
          std::max<std::int64_t>(speech.rule.next_progress_us() - g_get_monotonic_time(), 0);
      speech.later = g_timeout_add_full(
          G_PRIORITY_DEFAULT, guint(wait_us / 1000 + 1),
          +[](gpointer data) -> gboolean {
            const Row &later = *static_cast<Row *>(data);
            later.speech->later = 0;
            show_progress(later, later.speech->received, later.speech->total);
            return G_SOURCE_REMOVE;
          },
          new Row(row.share()), +[](gpointer data) { delete static_cast<Row *>(data); });
    }
    return;
  }
  set_status(row,
             total > 0 ? language::format(of.text, language::size_text(received, of.locale),
                                          language::size_text(total, of.locale))
                       : language::size_text(received, of.locale),
             false);
}

void show_failure(const Row &row, const std::string &text) {
  set_status(row, text, true);
  move_focus_off(row.cancel.get(), nullptr);
  gtk_widget_set_visible(row.progress.get(), FALSE);
  gtk_widget_set_visible(row.cancel.get(), FALSE);
  if (tell(row, downloads::ProgressSpeech::Event::Ended))
    announce(row.status.get(),
             std::string(gtk_label_get_text(GTK_LABEL(row.name.get()))) + ": " + text);
}

void show_saved(const Row &row, const std::string &path) {
  gtk_label_set_text(GTK_LABEL(row.name.get()), display_name(path).c_str());
  gtk_widget_set_tooltip_text(row.name.get(), path.c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress.get()), 1.0);
  gtk_widget_set_visible(row.progress.get(), FALSE);
  set_status(row, _("Saved"), false);
  gtk_widget_set_visible(row.open.get(), TRUE);
  gtk_widget_set_visible(row.folder.get(), TRUE);
  move_focus_off(row.cancel.get(), row.open.get());
  gtk_widget_set_visible(row.cancel.get(), FALSE);
  if (tell(row, downloads::ProgressSpeech::Event::Ended))
    announce(row.status.get(), display_name(path) + ": " + _("Saved"));
}

} // namespace morvane::gtk::download_panel
