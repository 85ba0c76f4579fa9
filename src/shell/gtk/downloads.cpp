#include "shell/gtk/downloads.hpp"

#include "base/i18n.hpp"
#include "base/log.hpp"
#include "lib/downloads.hpp"
#include "lib/language.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/downloads_launcher.hpp"
#include "shell/gtk/downloads_panel.hpp"
#include "shell/gtk/hidden_page.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvane::gtk {

namespace {

namespace dl = morvane::downloads;
namespace panel = download_panel;
namespace launcher = download_launcher;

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
  // A hidden page's: nothing of it reaches the Downloads folder until the
  // page is shown. A complete file waits in the staging folder meanwhile.
  bool held = false;
  std::string staged; // the complete file in the staging folder, while held
  std::optional<panel::Row> row;
  // How it ended, for a row that comes later (a hidden page's download).
  std::string failure;
  panel::Ending ending = panel::Ending::Failed;
  std::optional<std::string> saved_path;

  void fail(const std::string &text, panel::Ending how = panel::Ending::Failed) {
    failed = true;
    failure = text;
    ending = how;
    if (row)
      panel::show_failure(*row, text, how);
  }

  // `session_bus` is the application's connection, null without one.
  void saved(const std::string &path, GDBusConnection *session_bus) {
    saved_path = path;
    if (!row)
      return;
    panel::show_saved(*row, path);
    // The buttons hold what they need: the job ends with the download. A
    // launch that fails says so in the row.
    auto told = [r = std::make_shared<panel::Row>(row->share())](const std::string &text) {
      panel::set_status(*r, text, true);
    };
    connect_signal<void(GtkButton *)>(row->open.get(), "clicked", [path, told](GtkButton *button) {
      launcher::open_file(GTK_WIDGET(button), path, told);
    });
    connect_signal<void(GtkButton *)>(
        row->folder.get(), "clicked", [path, told, bus = retain(session_bus)](GtkButton *button) {
          launcher::show_in_folder(bus.get(), GTK_WIDGET(button), path, told);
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
          // Nothing may go to a destination the shell did not choose; the
          // fault itself is logged by connect_signal.
          webkit_download_cancel(download);
          throw;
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
  // The files of hidden pages never shown.
  for (const auto &held : held_) {
    if (const auto job = held.lock(); job && !job->staged.empty()) {
      job->staged.clear();
      dl::remove_staging_folder(std::exchange(job->staging, {}));
    }
  }
}

void Downloads::forget(const Job *job) {
  std::erase_if(running_, [job](const auto &j) { return j.get() == job; });
}

void Downloads::start(WebKitDownload *download) {
  network_process_.watch();
  auto job = std::make_shared<Job>();
  job->download = retain(download);
  job->name = name_from_request(download);
  // A hidden page's download runs, and its row comes when the page is shown,
  // as far as it has got; a file complete by then is put in the Downloads
  // folder only then. If the page goes unseen, the download is cancelled or
  // its file removed.
  WebKitWebView *view = webkit_download_get_web_view(download);
  job->held = view && hold_while_hidden(
                          view, handover::HiddenAsk::Download,
                          [this, job, view] {
                            job->held = false;
                            if (!job->staged.empty())
                              deliver(*job, std::exchange(job->staged, {}));
                            show_row(job, view);
                          },
                          [job] {
                            job->held = false;
                            if (job->download) {
                              // Its staging folder goes as it ends.
                              webkit_download_cancel(job->download.get());
                            } else if (!job->staged.empty()) {
                              job->staged.clear();
                              dl::remove_staging_folder(std::exchange(job->staging, {}));
                            }
                          });
  if (!job->held)
    show_row(job, view);

  job->handlers.push_back(connect_signal<gboolean(WebKitDownload *, char *)>(
      download, "decide-destination", [this, job](WebKitDownload *d, char *suggested) -> gboolean {
        try {
          job->name = dl::plain_file_name(suggested ? suggested : "");
          if (job->row)
            panel::show_name(*job->row, job->name);
          job->folder = dl::user_folder_path();
          shell::Result<std::string> staging = [&]() -> shell::Result<std::string> {
            if (auto folder = dl::prepare_folder(job->folder); !folder)
              return std::move(folder).error();
            return dl::make_staging_folder(job->folder, owner_);
          }();
          if (!staging) {
            job->fail(language::format(_("Failed: %s"), staging.error().message));
            webkit_download_cancel(d);
            return TRUE;
          }
          job->staging = std::move(staging).value();
          GCharPtr destination(g_build_filename(job->staging.c_str(),
                                                std::string(dl::staged_name).c_str(), nullptr));
          webkit_download_set_destination(d, destination.get());
        } catch (...) {
          webkit_download_cancel(d);
          log::exception_fault("choosing where a download is written");
        }
        return TRUE; // the engine's own choice of destination never runs
      }));
  job->handlers.push_back(connect_signal<void(WebKitDownload *, guint64)>(
      download, "received-data", [job](WebKitDownload *d, guint64) {
        if (job->row && !job->failed)
          panel::show_progress(*job->row, webkit_download_get_received_data_length(d),
                               announced_length(d));
      }));
  job->handlers.push_back(connect_signal<void(WebKitDownload *, GError *)>(
      download, "failed", [job](WebKitDownload *, GError *error) {
        if (job->failed)
          return;
        const bool cancelled =
            g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        if (cancelled)
          job->fail(_("Cancelled"), panel::Ending::Cancelled);
        else
          job->fail(language::format(_("Failed: %s"), error->message));
      }));
  // Emitted last, after "failed" too.
  job->handlers.push_back(
      connect_signal<void(WebKitDownload *)>(download, "finished", [this, job](WebKitDownload *d) {
        // The engine is still emitting on the download: its reference is
        // dropped afterwards. That ends the handlers and, with them, the job.
        // This happens however the rest of the handler ends.
        auto end = [&]() noexcept {
          g_idle_add_once([](gpointer object) { g_object_unref(object); }, job->download.release());
          forget(job.get());
        };
        try {
          if (!job->failed) {
            const char *written = webkit_download_get_destination(d);
            const guint64 size = file_size(written);
            const guint64 announced = announced_length(d);
            if (!written) {
              job->fail(_("Failed: the engine reported no file"));
            } else if (dl::cut_short(announced, content_encoding(d), size)) {
              const language::Sentence cut =
                  language::translate(N_("Failed: the connection ended after %s of %s"));
              job->fail(language::format(cut.text, language::size_text(size, cut.locale),
                                         language::size_text(announced, cut.locale)));
            } else if (job->held) {
              // Kept, with its staging folder, until the page is shown.
              job->staged = written;
              std::erase_if(held_, [](const auto &j) { return j.expired(); });
              held_.push_back(job);
            } else {
              deliver(*job, written);
            }
          }
          if (job->staged.empty() && !job->staging.empty())
            dl::remove_staging_folder(std::exchange(job->staging, {}));
        } catch (...) {
          end();
          throw; // logged by connect_signal
        }
        end();
      }));
  running_.push_back(std::move(job));
}

// Puts the complete file `written` (in the job's staging folder) into the
// Downloads folder under the job's name, and removes the staging folder.
void Downloads::deliver(Job &job, const std::string &written) {
  if (auto saved = dl::claim_name(written, job.folder, job.name))
    job.saved(saved.value(), app_.session_bus());
  else
    job.fail(language::format(_("Failed: %s"), saved.error().message));
  if (!job.staging.empty())
    dl::remove_staging_folder(std::exchange(job.staging, {}));
}

// As when the connection drops: the row names the reason and how far the
// download had got, and the partial file goes. The engine says nothing more
// of these downloads, so the shell lets go of them itself.
void Downloads::end_with_network_process() {
  for (const auto &job : std::vector<std::shared_ptr<Job>>(running_)) {
    WebKitDownload *d = job->download.get();
    if (!d)
      continue;
    for (gulong id : job->handlers)
      g_signal_handler_disconnect(d, id);
    job->handlers.clear();
    if (!job->failed) {
      const guint64 received = webkit_download_get_received_data_length(d);
      const guint64 announced = announced_length(d);
      const language::Sentence ended =
          announced > 0
              ? language::translate(N_("Failed: the web engine's network process ended after %s "
                                       "of %s"))
              : language::translate(N_("Failed: the web engine's network process ended after %s"));
      job->fail(announced > 0
                    ? language::format(ended.text, language::size_text(received, ended.locale),
                                       language::size_text(announced, ended.locale))
                    : language::format(ended.text, language::size_text(received, ended.locale)));
    }
    if (!job->staging.empty())
      dl::remove_staging_folder(job->staging);
    job->staging.clear();
    g_idle_add_once([](gpointer object) { g_object_unref(object); }, job->download.release());
    forget(job.get());
  }
}

// The job's row in the window of the view that started it; one the engine
// started without a view shows in the first window. A row that comes after
// the download has ended shows how it ended.
void Downloads::show_row(const std::shared_ptr<Job> &job, WebKitWebView *view) {
  const WindowRecord *record = view ? app_.find_window(view) : nullptr;
  if (!record && !app_.windows().empty())
    record = &app_.windows().front();
  if (!record || !record->overlay)
    return;
  job->row = panel::add_row(record->overlay, job->name);
  connect_signal<void(GtkButton *)>(job->row->cancel.get(), "clicked",
                                    [weak = std::weak_ptr<Job>(job)](GtkButton *) {
                                      if (auto running = weak.lock(); running && running->download)
                                        webkit_download_cancel(running->download.get());
                                    });
  if (job->failed)
    panel::show_failure(*job->row, job->failure, job->ending);
  else if (job->saved_path)
    job->saved(*job->saved_path, app_.session_bus());
  else if (job->download)
    panel::show_progress(*job->row, webkit_download_get_received_data_length(job->download.get()),
                         announced_length(job->download.get()));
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
