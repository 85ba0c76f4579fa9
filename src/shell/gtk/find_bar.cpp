#include "shell/gtk/find_bar.hpp"

#include "base/i18n.hpp"
#include "lib/keys.hpp"
#include "shell/gtk/announce.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <string>

namespace morvane::gtk {

namespace {

// The engine counts no further than this; the bar then says "More than …".
constexpr guint max_matches = 1000;
constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

const char *const bar_key = "morvane-find-bar";

} // namespace

class FindBar {
public:
  FindBar(GtkOverlay *overlay, WebKitWebView *view);
  void open();
  void close();
  void search();
  void next();
  void previous();
  void show_count(guint count);
  void show_not_found();
  void page_changed();
  bool is_open() const { return gtk_widget_get_visible(box_); }
  GtkWidget *widget() const { return box_; }

private:
  std::string text() const { return gtk_editable_get_text(GTK_EDITABLE(entry_)); }
  void count();
  void show_text(const std::string &shown);

  // Whether the engine is searching for the field's text: it has gone to a
  // match and highlights them all.
  bool searching_ = false;
  std::string counted_; // the text of the last count asked for

  WebKitWebView *view_;
  WebKitFindController *finder_; // the view's own
  GtkWidget *box_;
  GtkWidget *entry_;
  GtkWidget *count_;
};

namespace {

FindBar *bar_of(gpointer box) {
  return static_cast<FindBar *>(g_object_get_data(G_OBJECT(box), bar_key));
}

GtkWidget *icon_button(const char *icon, const char *tooltip, const char *name) {
  GtkWidget *button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, tooltip);
  // An icon alone: without a name a screen reader reads the image's class.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  // A click leaves the focus in the search field.
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
  return button;
}

} // namespace

FindBar::FindBar(GtkOverlay *overlay, WebKitWebView *view)
    : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
  box_ = widget_with_role(GTK_TYPE_BOX, GTK_ACCESSIBLE_ROLE_SEARCH);
  gtk_box_set_spacing(GTK_BOX(box_), 4);
  gtk_accessible_update_property(GTK_ACCESSIBLE(box_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Find in page"), -1);
  gtk_widget_set_name(box_, "morvane-find-bar");
  gtk_widget_add_css_class(box_, "toolbar");
  gtk_widget_add_css_class(box_, "osd");
  gtk_widget_set_halign(box_, GTK_ALIGN_END);
  gtk_widget_set_valign(box_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(box_, 8);
  gtk_widget_set_margin_end(box_, 8);

  entry_ = gtk_search_entry_new();
  gtk_widget_set_name(entry_, "morvane-find-entry");
  gtk_editable_set_width_chars(GTK_EDITABLE(entry_), 22);
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Find in page"), -1);
  // A status: screen readers read the count as it changes.
  count_ = widget_with_role(GTK_TYPE_LABEL, status_role());
  gtk_widget_set_name(count_, "morvane-find-count");
  gtk_label_set_width_chars(GTK_LABEL(count_), 11);
  gtk_label_set_xalign(GTK_LABEL(count_), 0);
  GtkWidget *up =
      icon_button("go-up-symbolic", _("Previous match (Shift+Enter)"), _("Previous match"));
  gtk_widget_set_name(up, "morvane-find-previous");
  GtkWidget *down = icon_button("go-down-symbolic", _("Next match (Enter)"), _("Next match"));
  gtk_widget_set_name(down, "morvane-find-next");
  GtkWidget *shut = icon_button("window-close-symbolic", _("Close (Escape)"), _("Close find bar"));
  gtk_widget_set_name(shut, "morvane-find-close");
  for (GtkWidget *child : {entry_, count_, up, down, shut})
    gtk_box_append(GTK_BOX(box_), child);
  gtk_widget_set_visible(box_, FALSE);

  // Handlers name the box, not the bar (install_find_bar gives the bar to
  // the box): GTK disconnects those on other objects when the box goes, so
  // none can reach a deleted bar.
  // Searched as each key changes the text, not on the entry's own
  // "search-changed", which comes after a pause: a search that ran once the
  // keyboard had already gone back to the page (typing, then Shift+Tab at
  // once) selected the first match there and took the page's focus from the
  // control Shift+Tab had reached.
  g_signal_connect_object(entry_, "changed",
                          G_CALLBACK(+[](GtkEditable *, gpointer box) { bar_of(box)->search(); }),
                          box_, G_CONNECT_DEFAULT);
  g_signal_connect_object(entry_, "activate",
                          G_CALLBACK(+[](GtkSearchEntry *, gpointer box) { bar_of(box)->next(); }),
                          box_, G_CONNECT_DEFAULT);
  g_signal_connect_object(entry_, "next-match",
                          G_CALLBACK(+[](GtkSearchEntry *, gpointer box) { bar_of(box)->next(); }),
                          box_, G_CONNECT_DEFAULT);
  g_signal_connect_object(entry_, "previous-match", G_CALLBACK(+[](GtkSearchEntry *, gpointer box) {
                            bar_of(box)->previous();
                          }),
                          box_, G_CONNECT_DEFAULT);
  g_signal_connect_object(entry_, "stop-search",
                          G_CALLBACK(+[](GtkSearchEntry *, gpointer box) { bar_of(box)->close(); }),
                          box_, G_CONNECT_DEFAULT);
  g_signal_connect_object(up, "clicked",
                          G_CALLBACK(+[](GtkButton *, gpointer box) { bar_of(box)->previous(); }),
                          box_, G_CONNECT_DEFAULT);
  g_signal_connect_object(down, "clicked",
                          G_CALLBACK(+[](GtkButton *, gpointer box) { bar_of(box)->next(); }), box_,
                          G_CONNECT_DEFAULT);
  g_signal_connect_object(shut, "clicked",
                          G_CALLBACK(+[](GtkButton *, gpointer box) { bar_of(box)->close(); }),
                          box_, G_CONNECT_DEFAULT);

  // Shift+Enter: the previous match. The field binds Enter alone; this
  // controller hears the key before the field's text does.
  GtkEventController *shift_enter = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(shift_enter, GTK_PHASE_CAPTURE);
  g_signal_connect_object(shift_enter, "key-pressed",
                          G_CALLBACK(+[](GtkEventControllerKey *, guint keyval, guint,
                                         GdkModifierType state, gpointer box) -> gboolean {
                            const auto mods = state & gtk_accelerator_get_default_mod_mask();
                            const bool enter = keyval == GDK_KEY_Return ||
                                               keyval == GDK_KEY_KP_Enter ||
                                               keyval == GDK_KEY_ISO_Enter;
                            if (!enter || mods != GDK_SHIFT_MASK)
                              return FALSE;
                            bar_of(box)->previous();
                            return TRUE;
                          }),
                          box_, G_CONNECT_DEFAULT);
  gtk_widget_add_controller(entry_, shift_enter);

  // Escape closes the bar from its buttons too (the field has its own).
  GtkEventController *escape = gtk_event_controller_key_new();
  g_signal_connect_object(escape, "key-pressed",
                          G_CALLBACK(+[](GtkEventControllerKey *, guint keyval, guint,
                                         GdkModifierType state, gpointer box) -> gboolean {
                            const auto mods = state & gtk_accelerator_get_default_mod_mask();
                            if (keyval != GDK_KEY_Escape || mods != 0)
                              return FALSE;
                            bar_of(box)->close();
                            return TRUE;
                          }),
                          box_, G_CONNECT_DEFAULT);
  gtk_widget_add_controller(box_, escape);

  g_signal_connect_object(finder_, "counted-matches",
                          G_CALLBACK(+[](WebKitFindController *, guint count, gpointer box) {
                            bar_of(box)->show_count(count);
                          }),
                          box_, G_CONNECT_DEFAULT);
  g_signal_connect_object(
      finder_, "failed-to-find-text",
      G_CALLBACK(+[](WebKitFindController *, gpointer box) { bar_of(box)->show_not_found(); }),
      box_, G_CONNECT_DEFAULT);
  // A new page while the bar is open: its matches are counted afresh.
  g_signal_connect_object(view_, "load-changed",
                          G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer box) {
                            FindBar *bar = bar_of(box);
                            if (event == WEBKIT_LOAD_FINISHED)
                              bar->page_changed();
                          }),
                          box_, G_CONNECT_DEFAULT);

  gtk_overlay_add_overlay(overlay, box_);
}

// Opened again, the bar shows the last text, selected, and counts it in the
// page as it is now; it goes to a match only when asked (Enter) or when the
// text changes. Going to a match selects it in the page, and the page's
// selection takes the X primary selection from the field, which then drops
// its own selection: what the user types would no longer replace the text.
void FindBar::open() {
  const bool was_open = is_open();
  gtk_widget_set_visible(box_, TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  if (!was_open)
    count();
}

void FindBar::close() {
  if (!is_open())
    return;
  webkit_find_controller_search_finish(finder_);
  searching_ = false;
  gtk_widget_set_visible(box_, FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::search() {
  const std::string needle = text();
  if (needle.empty()) {
    webkit_find_controller_search_finish(finder_);
    searching_ = false;
    counted_.clear();
    gtk_label_set_text(GTK_LABEL(count_), "");
    return;
  }
  webkit_find_controller_search(finder_, needle.c_str(), find_options, max_matches);
  searching_ = true;
  count();
}

void FindBar::count() {
  counted_ = text();
  if (counted_.empty())
    return;
  webkit_find_controller_count_matches(finder_, counted_.c_str(), find_options, max_matches);
}

void FindBar::next() {
  if (text().empty())
    return;
  if (!searching_)
    search(); // goes to the first match
  else
    webkit_find_controller_search_next(finder_);
}

void FindBar::previous() {
  if (text().empty())
    return;
  if (!searching_)
    search();
  webkit_find_controller_search_previous(finder_);
}

void FindBar::show_count(guint count) {
  // A count for text the field no longer holds is stale.
  if (counted_.empty() || text() != counted_)
    return;
  show_text(keys::match_count_text(count, max_matches));
}

// The count, shown and said to screen readers.
void FindBar::show_text(const std::string &shown) {
  if (shown == gtk_label_get_text(GTK_LABEL(count_)))
    return;
  gtk_label_set_text(GTK_LABEL(count_), shown.c_str());
  announce(count_, shown);
}

// A new page: the search in the last one is over; the bar, if open, counts
// its text in the new one.
void FindBar::page_changed() {
  searching_ = false;
  if (is_open())
    count();
}

void FindBar::show_not_found() {
  if (!text().empty())
    show_text(keys::match_count_text(0, max_matches));
}

void install_find_bar(GtkOverlay *overlay, WebKitWebView *view) {
  auto *bar = static_cast<FindBar *>(callback_data<FindBar>(overlay, view));
  GtkWidget *box = bar->widget();
  // The bar belongs to its widget and goes with it.
  g_object_set_data_full(G_OBJECT(box), bar_key, bar, destroy_callback_data<FindBar>);
  g_object_set_data(G_OBJECT(view), bar_key, box);
  // The widget goes with the view: a view that leaves the window (the first
  // one, after the hand-over) takes its bar out of the overlay.
  g_signal_connect_object(view, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer bar_box) {
                            GtkWidget *parent = gtk_widget_get_parent(GTK_WIDGET(bar_box));
                            if (GTK_IS_OVERLAY(parent))
                              gtk_overlay_remove_overlay(GTK_OVERLAY(parent), GTK_WIDGET(bar_box));
                          }),
                          box, G_CONNECT_DEFAULT);
  // A widget that goes first (with the window) is no longer the view's.
  g_signal_connect_object(box, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer v) {
                            g_object_set_data(G_OBJECT(v), bar_key, nullptr);
                          }),
                          view, G_CONNECT_DEFAULT);
}

FindBar *find_bar_of(WebKitWebView *view) {
  gpointer box = g_object_get_data(G_OBJECT(view), bar_key);
  return box ? bar_of(box) : nullptr;
}

void open_find_bar(FindBar *bar) { bar->open(); }

void close_find_bar(FindBar *bar) { bar->close(); }

} // namespace morvane::gtk
