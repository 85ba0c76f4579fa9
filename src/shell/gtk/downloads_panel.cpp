#include "shell/gtk/downloads_panel.hpp"

#include "base/i18n.hpp"
#include "base/log.hpp"
#include "lib/downloads.hpp"
#include "lib/language.hpp"
#include "shell/gtk/announce.hpp"
#include "shell/gtk/display_style.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace morvane::gtk::download_panel {

namespace {

namespace dl = morvane::downloads;

constexpr const char *indicator_key = "morvane-downloads-indicator";
constexpr const char *state_key = "morvane-download-state"; // on a row: its dl::RowState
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
.morvane-downloads-button { box-shadow: 0 2px 10px alpha(black, 0.25); }
)css";

// The window's indicator: the panel, its list of rows, and the small button
// the panel folds to once its downloads have ended and the user has left it
// alone for a while (dl::panel_fold), so that it does not hide the page's
// corner for good. The overlay owns the widgets; the references keep them
// usable while it goes.
struct Indicator {
  GObjectPtr<GtkWidget> panel, list, button;
  GObjectPtr<GtkEventController> pointer, keyboard; // on the panel
  std::int64_t last_use_us = 0; // a click, the pointer or keyboard coming or going, an end
  guint timer = 0;              // asks panel_fold again
  ~Indicator() {
    if (timer)
      g_source_remove(timer);
  }
};

// The indicator of the overlay `widget` lies in, if any (none once the
// overlay is going).
Indicator *indicator_of(GtkWidget *widget) {
  for (GtkWidget *w = widget; w; w = gtk_widget_get_parent(w)) {
    if (auto *ind = static_cast<Indicator *>(g_object_get_data(G_OBJECT(w), indicator_key)))
      return ind;
  }
  return nullptr;
}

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

// How the download of the panel's row `row` stands, kept on the row.
dl::RowState state_of(GtkWidget *row) {
  return dl::RowState(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), state_key)));
}

void mark(GtkWidget *row, dl::RowState state) {
  g_object_set_data(G_OBJECT(row), state_key, GINT_TO_POINTER(int(state)));
}

// The keyboard to the page of the overlay `inside` lies in.
void focus_page(GtkWidget *inside) {
  for (GtkWidget *w = inside; w; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_OVERLAY(w)) {
      if (GtkWidget *page = gtk_overlay_get_child(GTK_OVERLAY(w)))
        gtk_widget_grab_focus(page);
      return;
    }
  }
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
  focus_page(hidden);
}

// The panel gives way to its button. The keyboard is never in the panel
// then: panel_fold keeps it while it is, and Close moves it out first.
void fold(Indicator &ind) {
  gtk_widget_set_visible(ind.button.get(), TRUE);
  gtk_widget_set_visible(ind.panel.get(), FALSE);
}

// Asks panel_fold whether the shown panel folds now, later or not yet.
void reconsider(Indicator &ind) {
  if (ind.timer)
    g_source_remove(std::exchange(ind.timer, 0u));
  if (!gtk_widget_get_visible(ind.panel.get()))
    return;
  std::vector<dl::RowState> rows;
  for (GtkWidget *row = gtk_widget_get_first_child(ind.list.get()); row;
       row = gtk_widget_get_next_sibling(row))
    rows.push_back(state_of(row));
  const dl::PanelUse use{gtk_event_controller_motion_contains_pointer(
                             GTK_EVENT_CONTROLLER_MOTION(ind.pointer.get())) != FALSE,
                         gtk_event_controller_focus_contains_focus(
                             GTK_EVENT_CONTROLLER_FOCUS(ind.keyboard.get())) != FALSE,
                         ind.last_use_us};
  const std::int64_t now = g_get_monotonic_time();
  const dl::PanelFold decided = dl::panel_fold(rows, use, now);
  switch (decided.act) {
  case dl::PanelFold::Act::Fold:
    fold(ind);
    break;
  case dl::PanelFold::Act::AskAgain:
    ind.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint((decided.at_us - now) / 1000 + 1),
        +[](gpointer data) -> gboolean {
          auto &later = *static_cast<Indicator *>(data);
          later.timer = 0;
          log::at_c_entry("deciding whether the downloads panel folds", [&] { reconsider(later); });
          return G_SOURCE_REMOVE;
        },
        &ind, nullptr);
    break;
  case dl::PanelFold::Act::Stay:
    break;
  }
}

// The user did something with the panel, or one of its downloads ended: the
// wait before it folds starts again.
void used(GtkWidget *in_panel) {
  if (Indicator *ind = indicator_of(in_panel)) {
    ind->last_use_us = g_get_monotonic_time();
    reconsider(*ind);
  }
}

// The panel comes back in place of its button (the button pressed, or a new
// download). The keyboard, if the button had it, goes on to the panel's
// first control.
void unfold(Indicator &ind) {
  GtkWidget *button = ind.button.get();
  const bool had_keyboard = gtk_widget_has_focus(button);
  gtk_widget_set_visible(ind.panel.get(), TRUE);
  if (had_keyboard) {
    gtk_root_set_focus(gtk_widget_get_root(button), nullptr);
    if (!gtk_widget_child_focus(ind.panel.get(), GTK_DIR_TAB_FORWARD))
      focus_page(button);
  }
  gtk_widget_set_visible(button, FALSE);
  ind.last_use_us = g_get_monotonic_time();
  reconsider(ind);
}

// The folded panel: a small button in the panel's corner, reached by Tab and
// F6 as the panel is, that shows the panel again.
GtkWidget *make_fold_button() {
  GtkWidget *button = make_button("morvane-downloads-button", _("Downloads"));
  gtk_widget_add_css_class(button, "morvane-downloads-button");
  gtk_widget_set_tooltip_text(button, _("Show the downloads"));
  gtk_widget_set_halign(button, GTK_ALIGN_END);
  gtk_widget_set_valign(button, GTK_ALIGN_END);
  gtk_widget_set_margin_end(button, 16);
  gtk_widget_set_margin_bottom(button, 16);
  gtk_widget_set_visible(button, FALSE);
  connect_signal<void(GtkButton *)>(button, "clicked", [](GtkButton *b) {
    if (Indicator *ind = indicator_of(GTK_WIDGET(b)))
      unfold(*ind);
  });
  return button;
}

// Whatever the user does in the panel counts as use: the pointer coming or
// going, the keyboard coming or going, a click. While the pointer or the
// keyboard is in it, it stays.
void follow_use(Indicator &ind) {
  GtkEventController *pointer = gtk_event_controller_motion_new();
  GtkEventController *keyboard = gtk_event_controller_focus_new();
  GtkGesture *click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  auto on_change = [](GtkEventController *c, GParamSpec *) {
    used(gtk_event_controller_get_widget(c));
  };
  connect_signal<void(GtkEventController *, GParamSpec *)>(pointer, "notify::contains-pointer",
                                                           on_change);
  connect_signal<void(GtkEventController *, GParamSpec *)>(keyboard, "notify::contains-focus",
                                                           on_change);
  connect_signal<void(GtkGestureClick *, int, double, double)>(
      click, "pressed", [](GtkGestureClick *g, int, double, double) {
        used(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(g)));
      });
  gtk_widget_add_controller(ind.panel.get(), pointer);
  gtk_widget_add_controller(ind.panel.get(), keyboard);
  gtk_widget_add_controller(ind.panel.get(), GTK_EVENT_CONTROLLER(click));
  ind.pointer = retain(pointer);
  ind.keyboard = retain(keyboard);
}

// Close folds the panel to its button; the failed downloads in it count as
// seen and no longer keep it open once it is shown again.
void close_panel(GtkWidget *close) {
  Indicator *ind = indicator_of(close);
  if (!ind)
    return;
  GtkWidget *panel = ind->panel.get();
  // Closed from the keyboard, the page takes it back.
  if (GtkWidget *focus = gtk_root_get_focus(gtk_widget_get_root(panel));
      focus && gtk_widget_is_ancestor(focus, panel))
    move_focus_off(focus, nullptr);
  for (GtkWidget *row = gtk_widget_get_first_child(ind->list.get()); row;
       row = gtk_widget_get_next_sibling(row)) {
    if (state_of(row) == dl::RowState::Failed)
      mark(row, dl::RowState::Ended);
  }
  if (ind->timer)
    g_source_remove(std::exchange(ind->timer, 0u));
  fold(*ind);
}

// The list of the window's indicator, made on the window's first download;
// the panel is shown again if it had folded or the user had closed it.
GtkWidget *indicator_list(GtkOverlay *overlay) {
  if (auto *ind = static_cast<Indicator *>(g_object_get_data(G_OBJECT(overlay), indicator_key))) {
    if (!gtk_widget_get_visible(ind->panel.get()))
      unfold(*ind);
    return ind->list.get();
  }
  install_display_style(gtk_widget_get_display(GTK_WIDGET(overlay)), style_key, style);
  GtkWidget *panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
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
  connect_signal<void(GtkButton *)>(close, "clicked",
                                    [](GtkButton *b) { close_panel(GTK_WIDGET(b)); });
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
  GtkWidget *button = make_fold_button();
  gtk_overlay_add_overlay(overlay, panel);
  gtk_overlay_add_overlay(overlay, button);
  auto *ind = new Indicator{retain(panel), retain(list), retain(button), {}, {}, 0, 0};
  follow_use(*ind);
  g_object_set_data_full(G_OBJECT(overlay), indicator_key, ind,
                         [](gpointer data) { delete static_cast<Indicator *>(data); });
  return list;
}

// A row's download has come to `state`; an end starts the wait before the
// panel folds again. A failure shows the panel again if it had folded or
// been closed meanwhile, so that the user learns of it.
void set_state(const Row &row, dl::RowState state) {
  mark(row.box.get(), state);
  Indicator *ind = indicator_of(row.box.get());
  if (ind && state == dl::RowState::Failed && !gtk_widget_get_visible(ind->panel.get()))
    unfold(*ind);
  used(row.box.get());
}

std::string display_name(const std::string &path) {
  GCharPtr name(g_filename_display_basename(path.c_str()));
  return name.get();
}

} // namespace

Row Row::share() const {
  return Row{retain(box.get()),  retain(name.get()),   retain(progress.get()), retain(status.get()),
             retain(open.get()), retain(folder.get()), retain(cancel.get()),   speech};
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
  // The bar moves with every piece of data, each a change of its value that
  // would keep a screen reader talking; its figures are in the status line,
  // which screen readers read, so the bar is for the eye only. Its role is
  // none, which keeps it off the accessibility bus: GTK 4.18 sends the value
  // changes of a progress bar even while it is marked hidden, as GTK 4.8 did
  // not. Hidden as well, for GTK 4.8's tree.
  GtkWidget *progress = widget_with_role(GTK_TYPE_PROGRESS_BAR, GTK_ACCESSIBLE_ROLE_NONE);
  gtk_widget_set_name(progress, "progress");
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
  Row row{retain(box),  retain(label),  retain(progress), retain(status),
          retain(open), retain(folder), retain(cancel),   std::make_shared<Row::Speech>()};
  if (tell(row, downloads::ProgressSpeech::Event::Started))
    announce(status, name + ": " + _("Starting"));
  set_state(row, dl::RowState::Running);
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

void show_failure(const Row &row, const std::string &text, Ending ending) {
  set_status(row, text, true);
  move_focus_off(row.cancel.get(), nullptr);
  gtk_widget_set_visible(row.progress.get(), FALSE);
  gtk_widget_set_visible(row.cancel.get(), FALSE);
  if (tell(row, downloads::ProgressSpeech::Event::Ended))
    announce(row.status.get(),
             std::string(gtk_label_get_text(GTK_LABEL(row.name.get()))) + ": " + text);
  set_state(row, ending == Ending::Cancelled ? dl::RowState::Ended : dl::RowState::Failed);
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
  set_state(row, dl::RowState::Ended);
}

} // namespace morvane::gtk::download_panel
