#include "shell/gtk/print.hpp"

#include "base/i18n.hpp"
#include "base/log.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/hidden_page.hpp"

#include <memory>
#include <string>

namespace morvane::gtk {

namespace {

// What the user chose in the last dialog of the view that printed.
struct Choices {
  GObjectPtr<GtkPrintSettings> settings;
  GObjectPtr<GtkPageSetup> page_setup;
};

const char *const choices_key = "morvane-print-choices";

Choices &choices_of(WebKitWebView *view) {
  auto *choices = static_cast<Choices *>(g_object_get_data(G_OBJECT(view), choices_key));
  if (!choices) {
    choices = static_cast<Choices *>(callback_data<Choices>());
    g_object_set_data_full(G_OBJECT(view), choices_key, choices, destroy_callback_data<Choices>);
  }
  return *choices;
}

GtkWindow *window_of(WebKitWebView *view) {
  GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(view));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// A print job that could not be done: a message over the window, with the
// reason the printing system gave.
void report_failure(WebKitPrintOperation *, GError *error, gpointer view) {
  GtkWindow *parent = window_of(WEBKIT_WEB_VIEW(view));
  const char *reason =
      error && error->message ? error->message : _("The printing system gave no reason.");
  // GtkAlertDialog (GTK 4.10) replaces GtkMessageDialog, which that release
  // deprecates; GTK 4.8 has only the latter. Both show a modal message with
  // a Close button over the window, gone with it.
#if GTK_CHECK_VERSION(4, 10, 0)
  const auto dialog = adopt(gtk_alert_dialog_new("%s", _("The page could not be printed")));
  gtk_alert_dialog_set_detail(dialog.get(), reason);
  gtk_alert_dialog_show(dialog.get(), parent);
#else
  GtkWidget *dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_CLOSE, "%s", _("The page could not be printed"));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
#endif
}

const char *const view_key = "morvane-print-view";

// Runs the dialog for `operation` and keeps what the user chose when they
// print.
//
// The dialog's own main loop goes on running the window meanwhile, the
// hand-over included, which takes the printed view out of the window and
// would let it go. The view is held for the dialog and, through the
// operation, for the printing after it: the engine keeps only a weak pointer
// to it, and prints the page it had when the dialog opened.
void run_dialog(WebKitWebView *view, WebKitPrintOperation *operation) {
  const auto held = retain(view);
  g_object_set_data_full(G_OBJECT(operation), view_key, g_object_ref(view), g_object_unref);
  Choices &choices = choices_of(view);
  webkit_print_operation_set_print_settings(
      operation, choices.settings ? choices.settings.get() : default_print_settings(view).get());
  if (choices.page_setup)
    webkit_print_operation_set_page_setup(operation, choices.page_setup.get());
  g_signal_connect_object(operation, "failed", G_CALLBACK(report_failure), view, G_CONNECT_DEFAULT);
  // The dialog runs a main loop of its own and returns when it is closed.
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation, window_of(view));
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    choices.settings = retain(webkit_print_operation_get_print_settings(operation));
    choices.page_setup = retain(webkit_print_operation_get_page_setup(operation));
  }
}

} // namespace

namespace {

// A hidden page's window.print() (the page loaded ahead) waits until the page
// is shown: its dialog then comes over the window showing it, from the main
// loop once the view is in place (the release runs while the view is being
// shown, and the dialog does not return until it is closed). The page's
// script goes on at once; if the page goes unseen, nothing is printed. The
// view itself is not held while hidden: it owns what is held.
bool held_while_hidden(WebKitWebView *view, WebKitPrintOperation *operation) {
  struct Later {
    std::shared_ptr<WebKitWebView> view;
    std::shared_ptr<WebKitPrintOperation> operation;
  };
  return hold_while_hidden(
      view, handover::HiddenAsk::Print,
      [view, operation = std::shared_ptr<WebKitPrintOperation>(retain(operation))] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
              const auto *later = static_cast<const Later *>(data);
              if (gtk_widget_get_root(GTK_WIDGET(later->view.get())))
                log::at_c_entry("printing a page that was hidden",
                                [&] { run_dialog(later->view.get(), later->operation.get()); });
              return G_SOURCE_REMOVE;
            },
            callback_data<Later>(Later{retain(view), operation}), destroy_callback_data<Later>);
      },
      {});
}

} // namespace

// The toolkit's own default for a file is the process's working folder.
GObjectPtr<GtkPrintSettings> default_print_settings(WebKitWebView *view) {
  const char *documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const char *title = webkit_web_view_get_title(view);
  GCharPtr name(g_strdup(title && *title ? title : "output"));
  g_strdelimit(name.get(), "/", '_');
  GCharPtr path(g_build_filename(documents ? documents : g_get_home_dir(),
                                 (std::string(name.get()) + ".pdf").c_str(), nullptr));
  GCharPtr uri(g_filename_to_uri(path.get(), nullptr, nullptr));
  auto settings = adopt(gtk_print_settings_new());
  if (uri)
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  return settings;
}

void install_printing(WebKitWebView *view) {
  g_signal_connect(
      view, "print",
      G_CALLBACK(+[](WebKitWebView *self, WebKitPrintOperation *operation, gpointer) -> gboolean {
        if (!held_while_hidden(self, operation))
          run_dialog(self, operation);
        return TRUE; // the dialog has been shown here, or will be with the page
      }),
      nullptr);
}

void print_page(WebKitWebView *view) {
  auto operation = adopt(webkit_print_operation_new(view));
  run_dialog(view, operation.get());
}

} // namespace morvane::gtk
