#include "shell/gtk/crash_notice.hpp"

#include "base/i18n.hpp"
#include "lib/context.hpp"
#include "shell/gtk/display_style.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/held_layer.hpp"

#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

const char *const notice_key = "morvane-crash-notice";
const char *const style_key = "morvane-crash-notice-style";

// Covers the whole page, in the shell's widget colours (light or dark as the
// desktop prefers; see lib/contrast), the text centred as on the shell's pages.
constexpr const char *style = R"css(
.morvane-crash-notice .title { font-weight: bold; font-size: 18px; }
.morvane-crash-notice button { margin-top: 12px; padding: 8px 18px; }
)css";

GtkWidget *centred_label(const std::string &text, const char *name, const char *css_class) {
  GtkWidget *label = gtk_label_new(text.c_str());
  gtk_widget_set_name(label, name);
  gtk_widget_add_css_class(label, css_class);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  return label;
}

// The notice shown over a view: held here so that it can be taken away
// whether or not its overlay is still there.
struct Shown {
  GObjectPtr<GtkWidget> widget;
};

} // namespace

void show_crash_notice(WebKitWebView *view, const recovery::HeldNotice &text,
                       std::function<void()> reload) {
  hide_crash_notice(view);
  GtkWidget *parent = gtk_widget_get_parent(GTK_WIDGET(view));
  if (!parent || !GTK_IS_OVERLAY(parent))
    return;
  install_display_style(gtk_widget_get_display(parent), style_key, style);

  // An alert, for screen readers: its name is what happened, its description
  // why nothing is started by itself.
  GtkWidget *notice =
      GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 6,
                              "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  gtk_widget_set_name(notice, notice_key);
  gtk_widget_add_css_class(notice, "background");
  gtk_widget_add_css_class(notice, "morvane-crash-notice");
  gtk_widget_set_halign(notice, GTK_ALIGN_FILL);
  gtk_widget_set_valign(notice, GTK_ALIGN_FILL);
  gtk_accessible_update_property(GTK_ACCESSIBLE(notice), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.status.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.detail.c_str(), -1);

  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(column, TRUE);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  gtk_box_append(GTK_BOX(column),
                 centred_label(std::string(product_name), "morvane-crash-notice-title", "title"));
  gtk_box_append(GTK_BOX(column),
                 centred_label(text.status, "morvane-crash-notice-status", "status"));
  gtk_box_append(GTK_BOX(column),
                 centred_label(text.detail, "morvane-crash-notice-detail", "detail"));

  GtkWidget *button = gtk_button_new_with_label(text.button.c_str());
  gtk_widget_set_name(button, "morvane-crash-notice-reload");
  gtk_widget_add_css_class(button, "suggested-action");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 _("Loads the page again"), -1);
  connect_signal<void(GtkButton *)>(button, "clicked",
                                    [reload = std::move(reload)](GtkButton *) { reload(); });
  gtk_box_append(GTK_BOX(column), button);
  gtk_box_append(GTK_BOX(notice), column);

  // It covers the page and the shell's other widgets: the keyboard goes to
  // its button (Enter or Space reloads) and stays among what can be seen.
  show_held_layer(GTK_OVERLAY(parent), notice);
  g_object_set_data_full(G_OBJECT(view), notice_key, callback_data<Shown>(Shown{retain(notice)}),
                         destroy_callback_data<Shown>);
  gtk_widget_grab_focus(button);
}

void hide_crash_notice(WebKitWebView *view) {
  auto *shown = static_cast<Shown *>(g_object_get_data(G_OBJECT(view), notice_key));
  if (!shown)
    return;
  remove_held_layer(shown->widget.get());
  g_object_set_data(G_OBJECT(view), notice_key, nullptr); // drops the notice
}

} // namespace morvane::gtk
