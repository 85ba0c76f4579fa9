#include "shell/gtk/recovery.hpp"

#include "base/log.hpp"
#include "lib/downloads.hpp"
#include "lib/recovery.hpp"
#include "shell/gtk/crash_notice.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

namespace rec = morvane::recovery;

// A GLib timeout owned by C++: removed when it is cancelled, started again or
// dropped. The callable may start the timer again.
class Timer {
public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;

  void start(std::chrono::milliseconds delay, std::function<void()> fn) {
    cancel();
    fn_ = std::move(fn);
    id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(delay.count()), &Timer::fire, this, nullptr);
  }
  void cancel() {
    if (id_)
      g_source_remove(id_);
    id_ = 0;
  }

private:
  static gboolean fire(gpointer data) {
    auto *self = static_cast<Timer *>(data);
    self->id_ = 0;
    const auto fn = std::move(self->fn_);
    log::at_c_entry("recovery: a timer", [&] { fn(); });
    return G_SOURCE_REMOVE;
  }

  guint id_ = 0;
  std::function<void()> fn_;
};

// A signal handler on an object we hold a reference to, disconnected when
// dropped.
class SignalConnection {
public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id)
      : instance_(retain(static_cast<GObject *>(instance))), id_(id) {}
  ~SignalConnection() { reset(); }
  SignalConnection(const SignalConnection &) = delete;
  SignalConnection &operator=(SignalConnection &&other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }

  void reset() {
    if (instance_ && id_)
      g_signal_handler_disconnect(instance_.get(), id_);
    instance_.reset();
    id_ = 0;
  }

private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

// The recovery of one web view. Owned by the view (its object data), so it
// lives exactly as long as the view; every handler runs on the main thread.
class ViewRecovery {
public:
  ViewRecovery(WebKitWebView *view, ViewPolicy &policy);
  ViewRecovery(const ViewRecovery &) = delete;
  ViewRecovery &operator=(const ViewRecovery &) = delete;

private:
  // A page of the shell's that the view shows or is about to show.
  struct Shown {
    rec::Page page;
    std::string address; // the address it is shown under
    std::string restore; // the page its button brings back
    bool committed = false;
  };

  void on_load_changed(WebKitLoadEvent event);
  bool on_load_failed(const char *uri, const GError *error);
  void on_process_ended(WebKitWebProcessTerminationReason reason);
  bool on_decide_policy(WebKitPolicyDecision *decision, WebKitPolicyDecisionType type);
  void on_network_changed(bool available);
  void on_authenticate(WebKitAuthenticationRequest *request);
  void on_load_time_up();
  void on_closed() noexcept;
  void reload_held();

  void show(rec::Page page, const std::string &address, const std::string &restore);
  void retry();
  bool network_available() const;

  WebKitWebView *view_; // owns this object
  bool closed_ = false;
  std::optional<Shown> shown_;
  // The next load to commit is the shell's page (alternate HTML), not one of
  // the server's.
  bool alternate_pending_ = false;
  // Failed attempts in a row at this address; a page of the server's
  // committing ends the run.
  std::string failed_address_;
  int failures_ = 0;
  // The time limit has stopped the current load; its cancellation follows.
  bool stopping_for_time_ = false;
  // A document has committed in the view: until then (the view that takes
  // the hand-over) a load that ends without one leaves nothing on screen.
  bool has_document_ = false;
  // The view's first load, cancelled by the engine, was tried again.
  bool tried_again_ = false;
  // The current load's answer goes to the downloads.
  bool answer_is_file_ = false;
  // The engine reported TLS errors for a load of this address; its failure
  // follows.
  std::string certificate_refused_for_;
  rec::CrashRule crashes_;
  // The page the shell's own notice (crash_notice.hpp) brings back, while
  // it is shown.
  std::optional<std::string> held_;
  GObjectPtr<GNetworkMonitor> monitor_;
  bool network_was_available_ = true;
  SignalConnection network_changed_;
  // While the user is asked for a name and password, the time limit waits.
  SignalConnection authenticated_;
  SignalConnection authentication_cancelled_;
  Timer load_timer_;
  Timer retry_timer_;
  Timer again_timer_; // a first load the engine cancelled, about to be tried again
  Timer deferred_;
};

ViewRecovery::ViewRecovery(WebKitWebView *view, ViewPolicy &policy)
    : view_(view), monitor_(retain(g_network_monitor_get_default())) {
  network_was_available_ = network_available();
  network_changed_ = SignalConnection(
      monitor_.get(),
      connect_signal<void(GNetworkMonitor *, gboolean)>(
          monitor_.get(), "network-changed",
          [this](GNetworkMonitor *, gboolean available) { on_network_changed(available); }));

  connect_signal<gboolean(WebKitWebView *, WebKitAuthenticationRequest *)>(
      view, "authenticate", [this](WebKitWebView *, WebKitAuthenticationRequest *request) {
        if (!closed_)
          on_authenticate(request);
        return FALSE;
      });
  connect_signal<void(WebKitWebView *, WebKitLoadEvent)>(
      view, "load-changed", [this](WebKitWebView *, WebKitLoadEvent event) {
        if (!closed_)
          on_load_changed(event);
      });
  policy.on_failure(view_policy::FailureHandler::Recovery,
                    [this](WebKitLoadEvent, const char *uri, GError *error) {
                      return !closed_ && uri && on_load_failed(uri, error);
                    });
  connect_signal<gboolean(WebKitWebView *, char *, GTlsCertificate *, GTlsCertificateFlags)>(
      view, "load-failed-with-tls-errors",
      [this](WebKitWebView *, char *uri, GTlsCertificate *, GTlsCertificateFlags) -> gboolean {
        // No exception is ever made for a certificate: the load fails, and
        // its failure is told apart from others by this note.
        certificate_refused_for_ = uri ? uri : "";
        return FALSE;
      });
  connect_signal<void(WebKitWebView *, WebKitWebProcessTerminationReason)>(
      view, "web-process-terminated",
      [this](WebKitWebView *, WebKitWebProcessTerminationReason reason) {
        if (!closed_)
          on_process_ended(reason);
      });
  policy.decide(view_policy::Decider::Recovery,
                [this](WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
                  return !closed_ && on_decide_policy(decision, type);
                });
  connect_signal<void(GtkWidget *)>(view, "destroy", [this](GtkWidget *) { on_closed(); });
}

bool ViewRecovery::network_available() const {
  return g_network_monitor_get_network_available(monitor_.get());
}

void ViewRecovery::on_closed() noexcept {
  closed_ = true;
  held_.reset();
  log::at_c_entry("recovery: taking the crash notice away", [&] { hide_crash_notice(view_); });
  network_changed_.reset();
  authenticated_.reset();
  authentication_cancelled_.reset();
  load_timer_.cancel();
  retry_timer_.cancel();
  again_timer_.cancel();
  deferred_.cancel();
}

void ViewRecovery::on_load_changed(WebKitLoadEvent event) {
  switch (event) {
  case WEBKIT_LOAD_STARTED:
    stopping_for_time_ = false;
    answer_is_file_ = false;
    if (alternate_pending_)
      return; // the shell's page: nothing to wait for
    // A top-level load of the server's, a retry included: it must commit in time.
    retry_timer_.cancel();
    load_timer_.start(rec::load_time_limit, [this] { on_load_time_up(); });
    return;
  case WEBKIT_LOAD_COMMITTED:
    // A document in the view (F5 while the shell's notice is shown, say):
    // the notice is over.
    if (held_) {
      held_.reset();
      hide_crash_notice(view_);
    }
    load_timer_.cancel();
    stopping_for_time_ = false;
    has_document_ = true;
    if (alternate_pending_) {
      alternate_pending_ = false;
      if (!shown_)
        return;
      shown_->committed = true;
      if (rec::retries_by_itself(shown_->page.kind))
        retry_timer_.start(rec::retry_delay(failures_), [this] { retry(); });
      return;
    }
    // A document of the server's: whatever failed before is over.
    shown_.reset();
    failed_address_.clear();
    failures_ = 0;
    retry_timer_.cancel();
    return;
  case WEBKIT_LOAD_REDIRECTED:
  case WEBKIT_LOAD_FINISHED:
    return;
  }
}

bool ViewRecovery::on_load_failed(const char *uri, const GError *error) {
  load_timer_.cancel();
  const bool cancelled =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  const bool stopped_for_time = stopping_for_time_ && cancelled;
  stopping_for_time_ = false;
  const bool certificate_refused = certificate_refused_for_ == uri;
  certificate_refused_for_.clear();
  if (alternate_pending_) {
    // The shell's own page did not make it (another load took its place).
    log::debug(std::string("recovery: the shell's page for ") + uri + " did not load (" +
               error->message + ")");
    alternate_pending_ = false;
    shown_.reset();
    return false;
  }

  const rec::LoadFailure failure{uri,
                                 g_quark_to_string(error->domain),
                                 error->code,
                                 certificate_refused,
                                 stopped_for_time,
                                 network_available(),
                                 !has_document_,
                                 std::exchange(answer_is_file_, false)};
  if (!tried_again_ && rec::tries_again_at_once(failure)) {
    // Unless another load took its place (a later hand-over, say).
    again_timer_.start(std::chrono::milliseconds(0), [this, address = std::string(uri)] {
      if (webkit_web_view_is_loading(view_))
        return;
      tried_again_ = true;
      log::debug("recovery: the first load of " + address +
                 " was cancelled by the engine; trying it again");
      webkit_web_view_load_uri(view_, address.c_str());
    });
    return false; // a cancel: nothing for the engine or the other handlers to show
  }
  const auto page = rec::page_for(failure);
  log::debug(std::string("recovery: the load of ") + uri + " failed (" + error->message +
             (page ? "): the shell's page follows" : "): nothing to show"));
  if (!page)
    return false;
  failures_ = failed_address_ == uri ? failures_ + 1 : 1;
  failed_address_ = uri;
  show(*page, uri, uri);
  return true;
}

// The engine asks the user for a name and password (its dialog in the view):
// the load waits for the user, not for the server, so its time limit starts
// again once the user has answered.
void ViewRecovery::on_authenticate(WebKitAuthenticationRequest *request) {
  load_timer_.cancel();
  const auto answered = [this](WebKitAuthenticationRequest *) {
    // The handler that runs goes at the end: nothing of it is used after.
    ViewRecovery *self = this;
    if (!self->closed_ && webkit_web_view_is_loading(self->view_))
      self->load_timer_.start(rec::load_time_limit, [self] { self->on_load_time_up(); });
    self->authenticated_.reset();
    self->authentication_cancelled_.reset();
  };
  authenticated_ = SignalConnection(
      request,
      connect_signal<void(WebKitAuthenticationRequest *, WebKitCredential *)>(
          request, "authenticated",
          [answered](WebKitAuthenticationRequest *r, WebKitCredential *) { answered(r); }));
  authentication_cancelled_ = SignalConnection(
      request, connect_signal<void(WebKitAuthenticationRequest *)>(request, "cancelled", answered));
}

void ViewRecovery::on_load_time_up() {
  if (!webkit_web_view_is_loading(view_))
    return;
  stopping_for_time_ = true;
  webkit_web_view_stop_loading(view_); // the load fails as cancelled; see on_load_failed
}

void ViewRecovery::on_process_ended(WebKitWebProcessTerminationReason reason) {
  // Only the shell could ask for that, and it never does.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    return;
  const char *uri = webkit_web_view_get_uri(view_);
  // The page to bring back: the one the view showed, or the one the shell's
  // page (or its own notice) stood for.
  const std::string restore = held_    ? *held_
                              : shown_ ? shown_->restore
                                       : std::string(uri ? uri : "");
  // A view that has shown nothing and is loading nothing (the hand-over's
  // view before its turn) has nothing to bring back: its next load starts a
  // new process, and neither a reload nor a notice of its own is due. The
  // view lies in the window, so a notice would cover the page the user sees.
  if (!has_document_ && restore.empty())
    return;
  log::warning(std::string("the web process of ") + (restore.empty() ? "the page" : restore) +
               (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                    ? " ended: it used more memory than the system allows"
                    : " ended unexpectedly"));
  const bool elsewhere = held_ || (shown_ && shown_->address != shown_->restore);
  load_timer_.cancel();
  retry_timer_.cancel();
  again_timer_.cancel();
  stopping_for_time_ = false;
  alternate_pending_ = false;
  shown_.reset();

  switch (crashes_.on_crash(rec::CrashRule::Clock::now())) {
  case rec::CrashRule::Action::Reload:
    // After the signal, once the view has noted that its process is gone.
    deferred_.start(std::chrono::milliseconds(0), [this, restore, elsewhere] {
      if (elsewhere)
        webkit_web_view_load_uri(view_, restore.c_str());
      else
        webkit_web_view_reload(view_);
    });
    return;
  case rec::CrashRule::Action::Notice:
    deferred_.cancel();
    show(rec::Page{rec::PageKind::Stopped}, rec::notice_address(restore), restore);
    return;
  case rec::CrashRule::Action::Hold:
    // New processes do not last: the notice is the shell's own, with no web
    // process to start, and nothing is loaded until the user asks.
    deferred_.cancel();
    held_ = restore;
    show_crash_notice(view_,
                      rec::held_notice(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                           ? rec::ProcessEnd::MemoryLimit
                                           : rec::ProcessEnd::Crashed),
                      [this] {
                        // Not from within the button's own signal: the
                        // notice goes first.
                        deferred_.start(std::chrono::milliseconds(0), [this] { reload_held(); });
                      });
    return;
  }
}

// The user pressed Reload on the shell's own notice: the page it stands for
// is loaded again, in a new web process.
void ViewRecovery::reload_held() {
  if (closed_ || !held_)
    return;
  const std::string restore = std::exchange(*held_, std::string());
  held_.reset();
  hide_crash_notice(view_);
  if (!restore.empty())
    webkit_web_view_load_uri(view_, restore.c_str());
  else
    webkit_web_view_reload(view_);
}

// Whether the answer to a top-level load goes to the downloads rather than
// into the view: an attachment (the engine's rule), or what the downloads save
// (lib/downloads.hpp). Read here, before the decision, because the download's
// own signal may come only after the load has failed.
bool goes_to_downloads(WebKitResponsePolicyDecision *decision) {
  WebKitURIResponse *response = webkit_response_policy_decision_get_response(decision);
  const guint status = webkit_uri_response_get_status_code(response);
  if (status == 204 || status == 205)
    return false; // no content at all
  SoupMessageHeaders *headers = webkit_uri_response_get_http_headers(response);
  char *disposition = nullptr;
  const bool attachment =
      headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
      g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment ||
         downloads::answer_saved_as_download(
             status, webkit_response_policy_decision_is_mime_type_supported(decision));
}

bool ViewRecovery::on_decide_policy(WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto *response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response))
      answer_is_file_ = goes_to_downloads(response);
    return false;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !shown_ || !shown_->committed ||
      shown_->address == shown_->restore)
    return false;
  // A notice shown under another address than the page's (an embedded page's
  // notice is under about:blank): its button reloads that address, and the
  // shell brings back the page instead.
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!target || shown_->address != target)
    return false;
  webkit_policy_decision_ignore(decision);
  deferred_.start(std::chrono::milliseconds(0), [this, restore = shown_->restore] {
    webkit_web_view_load_uri(view_, restore.c_str());
  });
  return true;
}

void ViewRecovery::on_network_changed(bool available) {
  const bool back = available && !network_was_available_;
  network_was_available_ = available;
  if (closed_ || !back || !shown_ || !shown_->committed ||
      !rec::retries_by_itself(shown_->page.kind))
    return;
  retry();
}

void ViewRecovery::show(rec::Page page, const std::string &address, const std::string &restore) {
  retry_timer_.cancel();
  shown_ = Shown{page, address, restore, false};
  alternate_pending_ = true;
  webkit_web_view_load_alternate_html(view_, rec::page_html(page).c_str(), address.c_str(),
                                      address.c_str());
}

// Tries the failed address again. The shell's page stands for it, so the
// engine's reload loads it.
void ViewRecovery::retry() {
  retry_timer_.cancel();
  if (!shown_ || !shown_->committed)
    return;
  webkit_web_view_reload(view_);
}

} // namespace

void install_recovery(WebKitWebView *view, ViewPolicy &policy) {
  g_object_set_data_full(G_OBJECT(view), "morvane-recovery",
                         callback_data<ViewRecovery>(view, policy),
                         destroy_callback_data<ViewRecovery>);
}

} // namespace morvane::gtk
