#include "shell/gtk/close_guard.hpp"

#include "base/i18n.hpp"
#include "base/log.hpp"
#include "lib/closing.hpp"
#include "lib/context.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

using closing::Action;
using closing::Event;
using closing::Phase;

constexpr const char *guard_key = "morvane-close-guard";

class CloseGuard {
public:
  CloseGuard(GtkApp &app, GtkWindow *window, std::string label)
      : app_(app), window_(window), label_(std::move(label)) {}
  ~CloseGuard() { stop_timer(); }
  CloseGuard(const CloseGuard &) = delete;
  CloseGuard &operator=(const CloseGuard &) = delete;

  // Carries out the step `event` gives. The window may be gone when this
  // returns (and this object with it): nothing may follow a call.
  void feed(Event event) {
    const WindowRecord *record = app_.find_window(label_);
    WebKitWebView *view = record ? record->view : nullptr;
    const bool can_answer = view != nullptr && webkit_web_view_get_is_web_process_responsive(view);
    const closing::Step step = closing::next_step(phase_, event, can_answer);
    log::debug(std::string("closing the window \"") + label_ +
               "\": " + std::string(closing::event_name(event)) + " while " +
               std::string(closing::phase_name(phase_)) + ", now " +
               std::string(closing::phase_name(step.next)));
    phase_ = step.next;
    if (phase_ == Phase::AskingPage)
      start_timer();
    else
      stop_timer();
    switch (step.action) {
    case Action::None:
      return;
    case Action::AskPage:
      // The engine runs the page's beforeunload and then emits the view's
      // "close", or shows the confirmation (script-dialog), which may come
      // back into this object.
      webkit_web_view_try_close(view);
      return;
    case Action::DestroyWindow:
      gtk_window_destroy(window_);
      return;
    }
  }

private:
  void start_timer() {
    if (timer_ != 0)
      return;
    timer_ = g_timeout_add(
        guint(closing::page_answer_limit.count()),
        [](gpointer data) -> gboolean {
          auto *self = static_cast<CloseGuard *>(data);
          self->timer_ = 0;
          log::warning("the page did not answer the window's close within " +
                       std::to_string(closing::page_answer_limit.count() / 1000) +
                       " s; closing the window anyway");
          self->feed(Event::AnswerOverdue);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void stop_timer() {
    if (timer_ != 0)
      g_source_remove(std::exchange(timer_, 0));
  }

  GtkApp &app_;
  GtkWindow *window_;
  std::string label_;
  Phase phase_ = Phase::Open;
  guint timer_ = 0;
};

// The guard of the window that shows `view`, or null (the view is not shown,
// or the window has no guard).
CloseGuard *guard_of(GtkApp &app, WebKitWebView *view) {
  const WindowRecord *record = app.find_window(view);
  if (record == nullptr || record->view != view)
    return nullptr;
  return static_cast<CloseGuard *>(g_object_get_data(G_OBJECT(record->window), guard_key));
}

// The confirmation over the page: the engine's dialog, held until answered.
struct Confirmation {
  GtkApp *app;
  WebKitWebView *view;
  WebKitScriptDialog *dialog;
  GtkOverlay *overlay;
  GtkWidget *card = nullptr;
  bool answered = false;

  ~Confirmation() {
    // The card went without an answer (its window was destroyed): the page
    // stays as far as it knows.
    if (!answered) {
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      webkit_script_dialog_close(dialog);
    }
    webkit_script_dialog_unref(dialog);
  }

  // Removes the card (which ends this object), tells the guard, then gives
  // the engine the answer.
  static void answer(Confirmation *self, bool leave) {
    self->answered = true;
    GtkApp *app = self->app;
    WebKitWebView *view = self->view;
    WebKitScriptDialog *dialog = webkit_script_dialog_ref(self->dialog);
    const bool focus_page =
        gtk_widget_get_focus_child(self->card) != nullptr || gtk_widget_has_focus(self->card);
    gtk_overlay_remove_overlay(self->overlay, self->card); // ends `self`
    if (focus_page)
      gtk_widget_grab_focus(GTK_WIDGET(view));
    if (CloseGuard *guard = guard_of(*app, view))
      guard->feed(leave ? Event::UserLeft : Event::UserStayed);
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
};

// The card's Stay button (the first of its last row), which has the focus
// while the card shows: Enter and Escape both keep the page.
GtkWidget *stay_button(GtkWidget *card) {
  GtkWidget *buttons = gtk_widget_get_last_child(card);
  return buttons ? gtk_widget_get_first_child(buttons) : nullptr;
}

GtkWidget *confirmation_card(Confirmation *confirmation) {
  GtkWidget *card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_name(card, "morvane-leave-confirmation");
  gtk_widget_add_css_class(card, "osd");
  gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(card, 12);
  gtk_widget_set_margin_end(card, 12);

  GtkWidget *heading = gtk_label_new(closing::confirm_heading().c_str());
  gtk_widget_set_name(heading, "heading");
  gtk_widget_add_css_class(heading, "title-4");
  gtk_widget_set_margin_top(heading, 12);
  gtk_box_append(GTK_BOX(card), heading);

  GtkWidget *message = gtk_label_new(closing::confirm_message(product_name).c_str());
  gtk_widget_set_name(message, "message");
  gtk_label_set_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
  gtk_widget_set_margin_start(message, 12);
  gtk_widget_set_margin_end(message, 12);
  gtk_box_append(GTK_BOX(card), message);

  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_end(buttons, 12);
  gtk_widget_set_margin_bottom(buttons, 12);
  GtkWidget *stay = gtk_button_new_with_mnemonic(_("_Stay"));
  gtk_widget_set_name(stay, "stay");
  GtkWidget *leave = gtk_button_new_with_mnemonic(_("_Leave"));
  gtk_widget_set_name(leave, "leave");
  gtk_widget_add_css_class(leave, "destructive-action");
  gtk_box_append(GTK_BOX(buttons), stay);
  gtk_box_append(GTK_BOX(buttons), leave);
  gtk_box_append(GTK_BOX(card), buttons);

  g_signal_connect(stay, "clicked", G_CALLBACK(+[](GtkButton *, gpointer data) {
                     Confirmation::answer(static_cast<Confirmation *>(data), false);
                   }),
                   confirmation);
  g_signal_connect(leave, "clicked", G_CALLBACK(+[](GtkButton *, gpointer data) {
                     Confirmation::answer(static_cast<Confirmation *>(data), true);
                   }),
                   confirmation);
  // Escape is Stay, as in a dialog.
  GtkEventController *keys = gtk_event_controller_key_new();
  connect_signal<gboolean(GtkEventControllerKey *, guint, guint, GdkModifierType)>(
      keys, "key-pressed",
      [confirmation](GtkEventControllerKey *, guint keyval, guint, GdkModifierType) -> gboolean {
        if (keyval != GDK_KEY_Escape)
          return FALSE;
        Confirmation::answer(confirmation, false);
        return TRUE;
      });
  gtk_widget_add_controller(card, keys);
  return card;
}

} // namespace

void guard_window_close(GtkApp &app, GtkWindow *window, std::string label) {
  auto *guard = new CloseGuard(app, window, std::move(label));
  g_object_set_data_full(G_OBJECT(window), guard_key, guard,
                         [](gpointer data) { delete static_cast<CloseGuard *>(data); });
  connect_signal<gboolean(GtkWindow *)>(window, "close-request", [](GtkWindow *w) -> gboolean {
    auto *g = static_cast<CloseGuard *>(g_object_get_data(G_OBJECT(w), guard_key));
    if (g == nullptr)
      return FALSE;
    // The guard destroys the window itself once the page lets it go.
    g->feed(Event::CloseRequested);
    return TRUE;
  });
}

void confirm_before_leaving(const ViewSetup &setup) {
  GtkApp *app = &setup.app;
  GtkOverlay *overlay = setup.overlay;
  connect_signal<void(WebKitWebView *)>(setup.view, "close", [app](WebKitWebView *view) {
    if (CloseGuard *guard = guard_of(*app, view))
      guard->feed(Event::PageClosed);
  });
  connect_signal<gboolean(WebKitWebView *, WebKitScriptDialog *)>(
      setup.view, "script-dialog",
      [app, overlay](WebKitWebView *view, WebKitScriptDialog *dialog) -> gboolean {
        // The page's other dialogs (alert, confirm, prompt) stay the engine's.
        if (webkit_script_dialog_get_dialog_type(dialog) !=
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
          return FALSE;
        auto *confirmation = new Confirmation{app, view, webkit_script_dialog_ref(dialog), overlay};
        confirmation->card = confirmation_card(confirmation);
        g_object_set_data_full(G_OBJECT(confirmation->card), "morvane-confirmation", confirmation,
                               [](gpointer data) { delete static_cast<Confirmation *>(data); });
        gtk_overlay_add_overlay(overlay, confirmation->card);
        gtk_widget_grab_focus(stay_button(confirmation->card));
        if (CloseGuard *guard = guard_of(*app, view))
          guard->feed(Event::ConfirmShown);
        return TRUE;
      });
}

} // namespace morvane::gtk
