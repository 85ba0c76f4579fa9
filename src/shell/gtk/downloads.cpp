#include "shell/gtk/downloads.hpp"

#include "lib/downloads.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/display_style.hpp"
#include "shell/gtk/instance.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

namespace dl = morvane::downloads;

// Runs a handler called from GLib: nothing may unwind through its C frames.
template <class F> void guarded(F &&fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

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
.morvane-downloads .failed { color: #c01c28; }
.morvane-downloads button { padding: 2px 8px; min-height: 0; }
)css";

GtkWidget *make_label(const char *name, const char *css_class) {
  GtkWidget *label = gtk_label_new("");
  gtk_widget_set_name(label, name);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_widget_add_css_class(label, css_class);
  return label;
}

// Buttons of the indicator act on a click and never take the focus from the
// page.
GtkWidget *make_button(const char *name, const char *text) {
  GtkWidget *button = gtk_button_new_with_label(text);
  gtk_widget_set_name(button, name);
  gtk_widget_set_focusable(button, FALSE);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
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
  // Neither the panel nor anything in it can hold the keyboard focus.
  gtk_widget_set_can_focus(panel, FALSE);
  gtk_widget_set_halign(panel, GTK_ALIGN_END);
  gtk_widget_set_valign(panel, GTK_ALIGN_END);
  gtk_widget_set_margin_end(panel, 16);
  gtk_widget_set_margin_bottom(panel, 16);
  gtk_widget_set_size_request(panel, 340, -1);

  GtkWidget *header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *title = gtk_label_new("Downloads");
  gtk_widget_add_css_class(title, "title");
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_widget_set_hexpand(title, TRUE);
  GtkWidget *close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_set_name(close, "close");
  gtk_widget_set_tooltip_text(close, "Close");
  gtk_button_set_has_frame(GTK_BUTTON(close), FALSE);
  gtk_widget_set_focusable(close, FALSE);
  gtk_widget_set_focus_on_click(close, FALSE);
  g_signal_connect_swapped(
      close, "clicked", G_CALLBACK(+[](GtkWidget *p) { gtk_widget_set_visible(p, FALSE); }), panel);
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

// One download in the indicator. The references keep the widgets usable
// whatever becomes of the window meanwhile.
struct Row {
  GObjectPtr<GtkWidget> name, progress, status, open, folder, cancel;

  Row share() const {
    return Row{retain(name.get()), retain(progress.get()), retain(status.get()),
               retain(open.get()), retain(folder.get()),   retain(cancel.get())};
  }
};

Row make_row(GtkOverlay *overlay, const std::string &name) {
  GtkWidget *list = indicator_list(overlay);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_name(box, "download");
  GtkWidget *label = make_label("name", "file-name");
  gtk_label_set_text(GTK_LABEL(label), name.c_str());
  GtkWidget *progress = gtk_progress_bar_new();
  gtk_widget_set_name(progress, "progress");
  GtkWidget *status = make_label("status", "status");
  gtk_label_set_text(GTK_LABEL(status), "Starting");
  GtkWidget *actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *open = make_button("open", "Open");
  GtkWidget *folder = make_button("show-folder", "Show in Folder");
  GtkWidget *cancel = make_button("cancel", "Cancel");
  gtk_widget_set_visible(open, FALSE);
  gtk_widget_set_visible(folder, FALSE);
  gtk_box_append(GTK_BOX(actions), open);
  gtk_box_append(GTK_BOX(actions), folder);
  gtk_box_append(GTK_BOX(actions), cancel);
  for (GtkWidget *child : {label, progress, status, actions})
    gtk_box_append(GTK_BOX(box), child);
  gtk_box_prepend(GTK_BOX(list), box); // the newest first
  return Row{retain(label), retain(progress), retain(status),
             retain(open),  retain(folder),   retain(cancel)};
}

void set_status(const Row &row, const std::string &text, bool failed) {
  gtk_label_set_text(GTK_LABEL(row.status.get()), text.c_str());
  gtk_widget_set_tooltip_text(row.status.get(), text.c_str());
  if (failed)
    gtk_widget_add_css_class(row.status.get(), "failed");
  else
    gtk_widget_remove_css_class(row.status.get(), "failed");
}

std::string size_text(guint64 bytes) {
  GCharPtr text(g_format_size(bytes));
  return text.get();
}

void show_progress(const Row &row, WebKitDownload *download) {
  const guint64 received = webkit_download_get_received_data_length(download);
  WebKitURIResponse *response = webkit_download_get_response(download);
  const guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
  auto *bar = GTK_PROGRESS_BAR(row.progress.get());
  if (total > 0) {
    gtk_progress_bar_set_fraction(bar, std::min(1.0, double(received) / double(total)));
    set_status(row, size_text(received) + " of " + size_text(total), false);
  } else {
    gtk_progress_bar_pulse(bar);
    set_status(row, size_text(received), false);
  }
}

guint64 file_size(const char *path) {
  GStatBuf st;
  return path && g_stat(path, &st) == 0 ? guint64(st.st_size) : 0;
}

guint64 announced_length(WebKitDownload *download) {
  WebKitURIResponse *response = webkit_download_get_response(download);
  return response ? webkit_uri_response_get_content_length(response) : 0;
}

std::string content_encoding(WebKitDownload *download) {
  WebKitURIResponse *response = webkit_download_get_response(download);
  SoupMessageHeaders *headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char *encoding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  return encoding ? encoding : "";
}

// Opens `uri` with the desktop's default handler for it (through the portal
// when the program runs sandboxed); a failure is told in the row.
void launch_uri(GtkWidget *from, const std::string &uri, const Row &row, std::string what) {
  struct Launch {
    Row row;
    std::string what;
  };
  auto context =
      adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(from))));
  give_user_environment(context.get());
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context.get(), nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        auto launch = take_callback_data<Launch>(data);
        ErrorSlot error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
          guarded([&] { set_status(launch->row, launch->what + ": " + error.message(), true); });
      },
      callback_data<Launch>(Launch{row.share(), std::move(what)}));
}

std::string file_uri(const std::string &path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

std::string display_name(const std::string &path) {
  GCharPtr name(g_filename_display_basename(path.c_str()));
  return name.get();
}

bool sandboxed() { return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS); }

// Shows the saved file in its folder: the file manager's ShowItems call on
// the session bus, which selects the file; where no file manager answers it,
// or the program is sandboxed, the folder is opened with the desktop's
// default handler for folders.
void show_in_folder(GtkWidget *from, const std::string &path, const Row &row) {
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  const std::string folder_uri = file_uri(folder.get());
  std::string failure = "Could not show " + display_name(path) + " in its folder";
  if (sandboxed()) {
    launch_uri(from, folder_uri, row, std::move(failure));
    return;
  }
  struct Show {
    GObjectPtr<GtkWidget> from;
    std::string file_uri, folder_uri, failure;
    Row row;
    void fall_back() { launch_uri(from.get(), folder_uri, row, failure); }
  };
  gpointer request = callback_data<Show>(
      Show{retain(from), file_uri(path), folder_uri, std::move(failure), row.share()});
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        auto show = take_callback_data<Show>(data);
        auto bus = adopt(g_bus_get_finish(result, nullptr));
        if (!bus) {
          guarded([&] { show->fall_back(); });
          return;
        }
        const char *uris[] = {show->file_uri.c_str(), nullptr};
        g_dbus_connection_call(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject *source, GAsyncResult *res, gpointer call_data) {
              auto shown = take_callback_data<Show>(call_data);
              GVariantPtr reply(
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
              if (!reply)
                guarded([&] { shown->fall_back(); });
            },
            show.release());
      },
      request);
}

// A name for the indicator before the server has suggested one: the last
// part of the address's path.
std::string name_from_request(WebKitDownload *download) {
  WebKitURIRequest *request = webkit_download_get_request(download);
  const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  GUriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
  std::string name;
  if (parsed) {
    const char *scheme = g_uri_get_scheme(parsed.get());
    if (g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0) {
      GCharPtr path(g_uri_unescape_string(g_uri_get_path(parsed.get()), nullptr));
      if (path)
        name = path.get();
    }
  }
  return dl::plain_file_name(name);
}

} // namespace

struct Downloads::Job {
  GObjectPtr<WebKitDownload> download; // while it runs
  std::vector<gulong> handlers;
  std::string name;    // the plain file name
  std::string folder;  // the Downloads folder
  std::string staging; // the staging folder, while there is one
  bool failed = false; // a failure has been shown
  std::optional<Row> row;

  void fail(const std::string &text) {
    failed = true;
    if (!row)
      return;
    set_status(*row, text, true);
    gtk_widget_set_visible(row->progress.get(), FALSE);
    gtk_widget_set_visible(row->cancel.get(), FALSE);
  }

  void saved(const std::string &path) {
    if (!row)
      return;
    gtk_label_set_text(GTK_LABEL(row->name.get()), display_name(path).c_str());
    gtk_widget_set_tooltip_text(row->name.get(), path.c_str());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row->progress.get()), 1.0);
    gtk_widget_set_visible(row->progress.get(), FALSE);
    set_status(*row, "Saved", false);
    gtk_widget_set_visible(row->cancel.get(), FALSE);
    gtk_widget_set_visible(row->open.get(), TRUE);
    gtk_widget_set_visible(row->folder.get(), TRUE);
    // The buttons hold what they need: the job ends with the download.
    connect_signal<void(GtkButton *)>(row->open.get(), "clicked",
                                      [path, r = row->share()](GtkButton *button) {
                                        guarded([&] {
                                          launch_uri(GTK_WIDGET(button), file_uri(path), r,
                                                     "Could not open " + display_name(path));
                                        });
                                      });
    connect_signal<void(GtkButton *)>(
        row->folder.get(), "clicked", [path, r = row->share()](GtkButton *button) {
          guarded([&] { show_in_folder(GTK_WIDGET(button), path, r); });
        });
  }
};

Downloads::Downloads(WebKitNetworkSession *session, const GtkApp &app, FolderOwner owner)
    : session_(retain(session)), app_(app), owner_(std::move(owner)) {
  started_handler_ = connect_signal<void(WebKitNetworkSession *, WebKitDownload *)>(
      session, "download-started", [this](WebKitNetworkSession *, WebKitDownload *download) {
        try {
          start(download);
        } catch (...) {
          // Nothing may go to a destination the shell did not choose.
          webkit_download_cancel(download);
        }
      });
}

Downloads::~Downloads() {
  g_signal_handler_disconnect(session_.get(), started_handler_);
  for (const auto &job : running_) {
    for (gulong id : job->handlers)
      g_signal_handler_disconnect(job->download.get(), id);
    webkit_download_cancel(job->download.get());
    if (!job->staging.empty())
      dl::remove_staging_folder(job->staging);
  }
}

void Downloads::forget(const Job *job) {
  std::erase_if(running_, [job](const auto &j) { return j.get() == job; });
}

void Downloads::start(WebKitDownload *download) {
  auto job = std::make_shared<Job>();
  job->download = retain(download);
  job->name = name_from_request(download);
  // The window of the view that started it; one the engine started without
  // a view shows in the first window.
  WebKitWebView *view = webkit_download_get_web_view(download);
  const WindowRecord *record = view ? app_.find_window(view) : nullptr;
  if (!record && !app_.windows().empty())
    record = &app_.windows().front();
  if (record && record->overlay) {
    job->row = make_row(record->overlay, job->name);
    connect_signal<void(GtkButton *)>(
        job->row->cancel.get(), "clicked", [weak = std::weak_ptr<Job>(job)](GtkButton *) {
          if (auto running = weak.lock(); running && running->download)
            webkit_download_cancel(running->download.get());
        });
  }

  job->handlers.push_back(connect_signal<gboolean(WebKitDownload *, char *)>(
      download, "decide-destination", [this, job](WebKitDownload *d, char *suggested) -> gboolean {
        try {
          job->name = dl::plain_file_name(suggested ? suggested : "");
          if (job->row)
            gtk_label_set_text(GTK_LABEL(job->row->name.get()), job->name.c_str());
          job->folder = dl::user_folder_path();
          shell::Result<std::string> staging = [&]() -> shell::Result<std::string> {
            if (auto folder = dl::prepare_folder(job->folder); !folder)
              return std::move(folder).error();
            return dl::make_staging_folder(job->folder, owner_);
          }();
          if (!staging) {
            job->fail("Failed: " + staging.error().message);
            webkit_download_cancel(d);
            return TRUE;
          }
          job->staging = std::move(staging).value();
          GCharPtr destination(g_build_filename(job->staging.c_str(),
                                                std::string(dl::staged_name).c_str(), nullptr));
          webkit_download_set_destination(d, destination.get());
        } catch (...) {
          webkit_download_cancel(d);
        }
        return TRUE; // the engine's own choice of destination never runs
      }));
  job->handlers.push_back(connect_signal<void(WebKitDownload *, guint64)>(
      download, "received-data", [job](WebKitDownload *d, guint64) {
        if (job->row && !job->failed)
          guarded([&] { show_progress(*job->row, d); });
      }));
  job->handlers.push_back(connect_signal<void(WebKitDownload *, GError *)>(
      download, "failed", [job](WebKitDownload *, GError *error) {
        if (job->failed)
          return;
        const bool cancelled =
            g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        guarded(
            [&] { job->fail(cancelled ? "Cancelled" : std::string("Failed: ") + error->message); });
      }));
  // Emitted last, after "failed" too.
  job->handlers.push_back(
      connect_signal<void(WebKitDownload *)>(download, "finished", [this, job](WebKitDownload *d) {
        guarded([&] {
          if (!job->failed) {
            const char *written = webkit_download_get_destination(d);
            const guint64 size = file_size(written);
            const guint64 announced = announced_length(d);
            if (!written) {
              job->fail("Failed: the engine reported no file");
            } else if (dl::cut_short(announced, content_encoding(d), size)) {
              job->fail("Failed: the connection ended after " + size_text(size) + " of " +
                        size_text(announced));
            } else if (auto saved = dl::claim_name(written, job->folder, job->name)) {
              job->saved(saved.value());
            } else {
              job->fail("Failed: " + saved.error().message);
            }
          }
          if (!job->staging.empty())
            dl::remove_staging_folder(job->staging);
          job->staging.clear();
        });
        // The engine is still emitting on the download: its reference is
        // dropped afterwards. That ends the handlers and, with them, the job.
        g_idle_add_once([](gpointer object) { g_object_unref(object); }, job->download.release());
        forget(job.get());
      }));
  running_.push_back(std::move(job));
}

void save_files_as_downloads(ViewPolicy &policy) {
  policy.decide(view_policy::Decider::Downloads, [](WebKitPolicyDecision *decision,
                                                    WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return false;
    auto *response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision) ||
        !dl::answer_saved_as_download(
            webkit_uri_response_get_status_code(
                webkit_response_policy_decision_get_response(response_decision)),
            webkit_response_policy_decision_is_mime_type_supported(response_decision)))
      return false;
    webkit_policy_decision_download(decision);
    return true;
  });
}

} // namespace morvane::gtk
