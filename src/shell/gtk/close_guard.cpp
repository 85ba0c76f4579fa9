#include "shell/gtk/close_guard.hpp"

#include "base/glib_ptr.hpp"
#include "base/i18n.hpp"
#include "base/log.hpp"
#include "lib/closing.hpp"
#include "lib/context.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/held_layer.hpp"

#include <memory>
#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

using closing::Action;
using closing::Event;
using closing::Phase;

constexpr const char *guard_key = "morvane-close-guard";
// On a view: the leave confirmation shown for it, while it is shown (held,
// so that whichever of the two leaves the window first, the other finds it).
constexpr const char *card_key = "morvane-leave-card";
// On a view: set once the user has clicked, touched or typed in its page.
constexpr const char *used_key = "morvane-page-used";

GtkWidget *card_of(WebKitWebView *view) {
  return static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(view), card_key));
}

// The engine's own dialogs inside the view (an alert, confirm or prompt, the
// HTTP log-in) are of its dialog type, a child of the view while shown.
GtkWidget *engine_dialog_in(WebKitWebView *view) {
  const GType dialog_type = g_type_from_name("WebKitWebViewDialog");
  for (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (dialog_type != 0 && g_type_is_a(G_OBJECT_TYPE(child), dialog_type) &&
        gtk_widget_get_visible(child))
      return child;
  }
  return nullptr;
}

// A window over `window` for it: a file chooser, the print dialog, a
// message of the shell's about printing.
GtkWindow *dialog_window_over(GtkWindow *window) {
  GListModel *toplevels = gtk_window_get_toplevels();
  const guint n = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < n; ++i) {
    // The list keeps its own reference to each of its windows, so the one
    // the look-up gave is let go at once.
    auto *toplevel = static_cast<GtkWindow *>(g_list_model_get_item(toplevels, i));
    g_object_unref(toplevel);
    if (toplevel != window && gtk_window_get_transient_for(toplevel) == window &&
        gtk_widget_get_visible(GTK_WIDGET(toplevel)))
      return toplevel;
  }
  return nullptr;
}

bool page_dialog_up(GtkWindow *window, WebKitWebView *view) {
  return (view != nullptr && (card_of(view) != nullptr || engine_dialog_in(view) != nullptr)) ||
         dialog_window_over(window) != nullptr;
}

// The keyboard to the dialog that waits for the user, and the window to the
// front with it.
void focus_page_dialog(GtkWindow *window, WebKitWebView *view) {
  if (GtkWindow *over = dialog_window_over(window)) {
    gtk_window_present(over);
    return;
  }
  gtk_window_present(window);
  GtkWidget *dialog = view ? card_of(view) : nullptr;
  if (!dialog && view)
    dialog = engine_dialog_in(view);
  if (!dialog)
    return;
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(window));
  if (focus && (focus == dialog || gtk_widget_is_ancestor(focus, dialog)))
    return;
  gtk_root_set_focus(GTK_ROOT(window), nullptr);
  if (!gtk_widget_child_focus(dialog, GTK_DIR_TAB_FORWARD))
    gtk_widget_grab_focus(dialog);
}

void show_confirmation(GtkApp *app, GtkOverlay *overlay, WebKitWebView *view,
                       WebKitScriptDialog *dialog);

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
    const char *uri = view ? webkit_web_view_get_uri(view) : nullptr;
    const closing::PageState page{
        view != nullptr && webkit_web_view_get_is_web_process_responsive(view),
        page_dialog_up(window_, view), uri != nullptr && closing::is_shell_page(uri),
        view != nullptr && g_object_get_data(G_OBJECT(view), used_key) != nullptr};
    const closing::Step step = closing::next_step(phase_, event, page);
    log::debug(std::string("closing the window \"") + label_ +
               "\": " + std::string(closing::event_name(event)) + " while " +
               std::string(closing::phase_name(phase_)) + ", now " +
               std::string(closing::phase_name(step.next)));
    phase_ = step.next;
    if (closing::times_out(phase_))
      start_timer();
    else
      stop_timer();
    switch (step.action) {
    case Action::None:
      return;
    case Action::AskPage:
      ask_page(view);
      return;
    case Action::AskEngine:
      // The engine runs the page's beforeunload and then emits the view's
      // "close", or shows the confirmation (script-dialog), which may come
      // back into this object.
      webkit_web_view_try_close(view);
      return;
    case Action::ShowConfirmation:
      if (GtkWidget *parent = gtk_widget_get_parent(GTK_WIDGET(view)); GTK_IS_OVERLAY(parent))
        show_confirmation(&app_, GTK_OVERLAY(parent), view, nullptr);
      return;
    case Action::DestroyWindow:
      gtk_window_destroy(window_);
      return;
    case Action::FocusDialog:
      log::message("the window stays open: a dialog of its page waits for an answer");
      focus_page_dialog(window_, view);
      return;
    }
  }

private:
  // A call to the page under way; it reaches the guard only if the window
  // and this ask are still there when the answer comes.
  struct AskCall {
    GWeakRef window;
    unsigned serial;
  };

  // Runs the page's beforeunload handlers from the shell, in the page's own
  // world, and feeds the answer back. Unlike the engine's close, this waits
  // for a busy page as long as the time limit allows.
  void ask_page(WebKitWebView *view) {
    auto *pending = new AskCall{{}, ++ask_serial_};
    g_weak_ref_init(&pending->window, window_);
    const std::string_view script = closing::ask_page_script();
    webkit_web_view_evaluate_javascript(
        view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          std::unique_ptr<AskCall, void (*)(AskCall *)> call(static_cast<AskCall *>(data),
                                                             [](AskCall *c) {
                                                               g_weak_ref_clear(&c->window);
                                                               delete c;
                                                             });
          GError *raw_error = nullptr;
          auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, &raw_error));
          const GErrorPtr error(raw_error);
          auto window = adopt(static_cast<GObject *>(g_weak_ref_get(&call->window)));
          auto *self = window
                           ? static_cast<CloseGuard *>(g_object_get_data(window.get(), guard_key))
                           : nullptr;
          if (self == nullptr || self->ask_serial_ != call->serial)
            return;
          if (error) {
            // The page could not be asked (it is going, or its script
            // failed): the user decides, as for a page with unsaved work.
            log::warning(std::string("could not ask the page whether it may close: ") +
                         error->message);
            self->feed(Event::PageWantsToStay);
            return;
          }
          self->feed(value && jsc_value_to_boolean(value.get()) ? Event::PageWantsToStay
                                                                : Event::PageLetsGo);
        },
        pending);
  }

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
  unsigned ask_serial_ = 0;
};

// The guard of the window that shows `view`, or null (the view is not shown,
// or the window has no guard).
CloseGuard *guard_of(GtkApp &app, WebKitWebView *view) {
  const WindowRecord *record = app.find_window(view);
  if (record == nullptr || record->view != view)
    return nullptr;
  return static_cast<CloseGuard *>(g_object_get_data(G_OBJECT(record->window), guard_key));
}

// The confirmation over the page: the engine's dialog (a reload's or a
// navigation's), held until answered, or none for the shell's own question
// on a close. It lives as long as its card, which is its view's while shown.
struct Confirmation {
  GtkApp *app;
  WebKitWebView *view;
  WebKitScriptDialog *dialog; // null for a close's confirmation
  GtkWidget *card = nullptr;
  bool answered = false;

  ~Confirmation() {
    // The card went without an answer (its page or its window went): the
    // page stays as far as it knows.
    if (!dialog)
      return;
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
    WebKitScriptDialog *dialog = self->dialog ? webkit_script_dialog_ref(self->dialog) : nullptr;
    const bool focus_page =
        gtk_widget_get_focus_child(self->card) != nullptr || gtk_widget_has_focus(self->card);
    remove_card(view); // ends `self`
    if (focus_page)
      gtk_widget_grab_focus(GTK_WIDGET(view));
    if (!dialog) {
      // The shell's question on a close: the guard acts on the answer (Leave
      // destroys the window, and the view with it).
      if (CloseGuard *guard = guard_of(*app, view))
        guard->feed(leave ? Event::UserLeft : Event::UserStayed);
      return;
    }
    if (CloseGuard *guard = guard_of(*app, view))
      guard->feed(leave ? Event::UserLeft : Event::UserStayed);
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }

  // Takes the card of `view` away, if one is shown; its confirmation ends
  // with it.
  static void remove_card(WebKitWebView *view) {
    GtkWidget *card = card_of(view);
    if (!card)
      return;
    const auto keep = retain(card); // the view's reference goes first
    g_object_set_data(G_OBJECT(view), card_key, nullptr);
    remove_held_layer(card);
  }
};

// The card's Stay button (the first of its last row), which has the focus
// while the card shows: Enter and Escape both keep the page.
GtkWidget *stay_button(GtkWidget *card) {
  GtkWidget *buttons = gtk_widget_get_last_child(card);
  return buttons ? gtk_widget_get_first_child(buttons) : nullptr;
}

// A button of the card, read by its words alone. GTK 4.8 names a button by
// its label property, which it sets to the text with the mnemonic's
// underscore, followed by the label it shows ("_Stay Stay"): the property
// gets the words alone and the shown label no longer adds to it.
GtkWidget *card_button(const closing::ButtonText &text, const char *name) {
  GtkWidget *button = gtk_button_new_with_mnemonic(text.mnemonic.c_str());
  gtk_widget_set_name(button, name);
  gtk_accessible_reset_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.name.c_str(), -1);
  return button;
}

// A dialog for screen readers, named by its question and described by its
// message; modal, as it holds the keyboard while it shows (held_layer.hpp).
GtkWidget *confirmation_card(Confirmation *confirmation) {
  const std::string question = closing::confirm_heading();
  const std::string explanation = closing::confirm_message(product_name);
  GtkWidget *card =
      GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 8,
                              "accessible-role", GTK_ACCESSIBLE_ROLE_DIALOG, nullptr));
  gtk_widget_set_name(card, "morvane-leave-confirmation");
  gtk_widget_add_css_class(card, "osd");
  gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(card, 12);
  gtk_widget_set_margin_end(card, 12);
  gtk_accessible_update_property(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 question.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 explanation.c_str(), GTK_ACCESSIBLE_PROPERTY_MODAL, TRUE, -1);

  GtkWidget *heading = gtk_label_new(question.c_str());
  gtk_widget_set_name(heading, "heading");
  gtk_widget_add_css_class(heading, "title-4");
  gtk_widget_set_margin_top(heading, 12);
  gtk_box_append(GTK_BOX(card), heading);

  GtkWidget *message = gtk_label_new(explanation.c_str());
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
  GtkWidget *stay = card_button(closing::stay_button(), "stay");
  GtkWidget *leave = card_button(closing::leave_button(), "leave");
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

// Shows the leave confirmation over `view`, for the engine's `dialog` or, when
// null, for the shell's own question on a close; it replaces one shown.
void show_confirmation(GtkApp *app, GtkOverlay *overlay, WebKitWebView *view,
                       WebKitScriptDialog *dialog) {
  Confirmation::remove_card(view);
  auto *confirmation =
      new Confirmation{app, view, dialog ? webkit_script_dialog_ref(dialog) : nullptr};
  confirmation->card = confirmation_card(confirmation);
  g_object_set_data_full(G_OBJECT(confirmation->card), "morvane-confirmation", confirmation,
                         [](gpointer data) { delete static_cast<Confirmation *>(data); });
  g_object_set_data_full(G_OBJECT(view), card_key, g_object_ref(confirmation->card),
                         g_object_unref);
  show_held_layer(overlay, confirmation->card);
  gtk_widget_grab_focus(stay_button(confirmation->card));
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
  // Whether the user has used the page since it loaded: the engine's own
  // record of it cannot be read, as the shell's question itself counts as
  // a gesture in the page. The events are only watched, never taken.
  GtkEventController *input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  connect_signal<gboolean(GtkEventControllerLegacy *, GdkEvent *)>(
      input, "event", [view = setup.view](GtkEventControllerLegacy *, GdkEvent *event) -> gboolean {
        switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
        case GDK_KEY_PRESS:
        case GDK_TOUCH_BEGIN:
          g_object_set_data(G_OBJECT(view), used_key, GINT_TO_POINTER(1));
          break;
        default:
          break;
        }
        return FALSE;
      });
  gtk_widget_add_controller(GTK_WIDGET(setup.view), input);
  connect_signal<void(WebKitWebView *, WebKitLoadEvent)>(
      setup.view, "load-changed", [](WebKitWebView *view, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED)
          g_object_set_data(G_OBJECT(view), used_key, nullptr);
      });
  connect_signal<void(WebKitWebView *)>(setup.view, "close", [app](WebKitWebView *view) {
    if (CloseGuard *guard = guard_of(*app, view))
      guard->feed(Event::PageClosed);
  });
  // The confirmation goes with its page: when the page's process ends (the
  // shell then shows what it shows for an ended page) and when the view
  // leaves the window.
  connect_signal<void(WebKitWebView *, WebKitWebProcessTerminationReason)>(
      setup.view, "web-process-terminated",
      [app](WebKitWebView *view, WebKitWebProcessTerminationReason) {
        Confirmation::remove_card(view);
        if (CloseGuard *guard = guard_of(*app, view))
          guard->feed(Event::PageEnded);
      });
  connect_signal<void(GtkWidget *, GParamSpec *)>(
      setup.view, "notify::parent", [overlay](GtkWidget *view, GParamSpec *) {
        if (gtk_widget_get_parent(view) != GTK_WIDGET(overlay))
          Confirmation::remove_card(WEBKIT_WEB_VIEW(view));
      });
  connect_signal<gboolean(WebKitWebView *, WebKitScriptDialog *)>(
      setup.view, "script-dialog",
      [app, overlay](WebKitWebView *view, WebKitScriptDialog *dialog) -> gboolean {
        // The page's other dialogs (alert, confirm, prompt) stay the engine's.
        if (webkit_script_dialog_get_dialog_type(dialog) !=
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
          return FALSE;
        show_confirmation(app, overlay, view, dialog);
        if (CloseGuard *guard = guard_of(*app, view))
          guard->feed(Event::ConfirmShown);
        return TRUE;
      });
}

} // namespace morvane::gtk
