#include "shell/gtk/handover.hpp"

#include "base/log.hpp"
#include "lib/build_config.hpp"
#include "lib/handover.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/hidden_page.hpp"
#include "shell/gtk/navigation_guard.hpp"
#include "shell/gtk/rendering.hpp"

#include <jsc/jsc.h>

#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

constexpr const char *handover_key = "morvane-handover";
// On the prepared view: the hand-over whose page it loads ahead.
constexpr const char *preload_key = "morvane-handover-preload";

// The first page's script names the address it will hand over to (APP_URL),
// and says whether the system reports a network (without one it shows its
// offline notice instead). Told as soon as the page's document is parsed (its
// scripts have run, its wait has begun) by a script in the page's own world,
// where the name is; the shell uses it once, and only while the view shows
// its first, app-local page.
constexpr const char *target_message = "morvaneLoadAhead";
constexpr const char *target_script =
    "if (location.protocol === 'morvane:' && window.webkit &&"
    " webkit.messageHandlers.morvaneLoadAhead)"
    " webkit.messageHandlers.morvaneLoadAhead.postMessage("
    "[typeof APP_URL === 'string' ? APP_URL : '', navigator.onLine]);";

// The prepared view's page says when it has drawn, in the navigation guard's
// isolated world (the page's own scripts neither see nor fake it): at its
// first contentful paint, or, for a page with nothing contentful, after its
// load event. The engine gives the shell no such event, and draws nothing of
// a page while its view is unmapped: the page tells once it can be seen.
// Each waits for the frame after (requestAnimationFrame), by which the
// window has the picture it drew.
constexpr const char *painted_message = "morvanePainted";
constexpr const char *painted_script =
    "(() => {"
    " const tell = what => requestAnimationFrame(() => {"
    "  const handler = window.webkit && webkit.messageHandlers.morvanePainted;"
    "  if (handler) handler.postMessage(what);"
    " });"
    " try {"
    "  new PerformanceObserver((list, observer) => {"
    "   if (list.getEntriesByName('first-contentful-paint').length) {"
    "    observer.disconnect(); tell('paint');"
    "   }"
    "  }).observe({type: 'paint', buffered: true});"
    " } catch (e) {}"
    " addEventListener('load', () => requestAnimationFrame(() => tell('load')));"
    "})();";

class Handover {
public:
  Handover(WebKitWebView *first, ViewPolicy &policy, HandoverSteps steps)
      : first_(first), steps_(std::move(steps)) {
    // Held: the view lets go of it before its data, and with it this object, goes.
    content_ = retain(webkit_web_view_get_user_content_manager(first));
    webkit_user_content_manager_register_script_message_handler(
        content_.get(), top_navigation_message, navigation_guard_world);
    const std::string signal = std::string("script-message-received::") + top_navigation_message;
    announced_id_ =
        g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_announced), this);
    webkit_user_content_manager_register_script_message_handler(content_.get(), target_message,
                                                                nullptr);
    named_id_ = g_signal_connect(
        content_.get(), (std::string("script-message-received::") + target_message).c_str(),
        G_CALLBACK(on_target_named), this);
    WebKitUserScript *script =
        webkit_user_script_new(target_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
    g_signal_connect(first, "load-changed", G_CALLBACK(on_first_load), this);
    network_ = retain(g_network_monitor_get_default());
    network_id_ =
        g_signal_connect(network_.get(), "network-changed", G_CALLBACK(on_network_changed), this);
    // Asked last of the view's features (lib/view_policy.hpp): the shell's
    // other answers come first.
    policy.decide(view_policy::Decider::Handover,
                  [this](WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
                    return take_navigation(decision, type);
                  });
    make_second();
  }

  ~Handover() {
    g_signal_handler_disconnect(content_.get(), named_id_);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), target_message,
                                                                  nullptr);
    if (later_ != 0)
      g_source_remove(later_);
    if (wait_timer_ != 0)
      g_source_remove(wait_timer_);
    g_signal_handler_disconnect(network_.get(), network_id_);
    g_signal_handler_disconnect(content_.get(), announced_id_);
    webkit_user_content_manager_unregister_script_message_handler(
        content_.get(), top_navigation_message, navigation_guard_world);
    forget_second();
  }

  Handover(const Handover &) = delete;
  Handover &operator=(const Handover &) = delete;

  WebKitWebView *prepared() const { return second_.get(); }

  // The prepared view's load failed: while it is a load ahead that the first
  // page has not asked for, it is thrown away, and the failure is claimed.
  bool preload_failed() { return discard(handover::Discard::LoadFailed); }

private:
  // The top frame says where it is about to go; the engine's policy request
  // for it follows.
  static void on_announced(WebKitUserContentManager *, JSCValue *value, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (self->done_ || !jsc_value_is_string(value))
      return;
    GCharPtr url(jsc_value_to_string(value));
    self->announced_ = url.get();
  }

  // The first page starts to load: the second view's process starts beside
  // its own, so that it is ready by the time the page's wait ends even on a
  // busy machine. Started only once the first page has loaded, it would
  // still be starting when the CRM is asked for; starting both together does
  // not delay the first page's paint.
  static void on_first_load(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (event == WEBKIT_LOAD_STARTED && !self->done_ && !self->started_ && self->second_) {
      self->started_ = true;
      self->start_second_process();
      if (self->steps_.warm_up)
        self->steps_.warm_up();
    }
  }

  void start_second_process() {
    webkit_web_view_evaluate_javascript(second_.get(), "0", -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  // The first page names the address it will hand over to, or "": the first
  // time, that address is loaded ahead in the second view, hidden.
  static void on_target_named(WebKitUserContentManager *, JSCValue *value, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (self->asked_ || self->done_ || self->loading_ || !self->second_ ||
        !jsc_value_is_array(value))
      return;
    self->asked_ = true;
    auto address = adopt(jsc_value_object_get_property_at_index(value, 0));
    auto online = adopt(jsc_value_object_get_property_at_index(value, 1));
    if (!jsc_value_is_string(address.get()))
      return;
    GCharPtr named(jsc_value_to_string(address.get()));
    const char *current = webkit_web_view_get_uri(self->first_);
    const auto target =
        handover::preload_target(current ? current : "", named.get(),
                                 jsc_value_to_boolean(online.get()), self->steps_.allows);
    if (target)
      self->preload(*target);
  }

  // Loads `target` in the hidden second view. The address is kept in the
  // engine's form, which is how the first page's navigation will name it.
  void preload(const std::string &target) {
    webkit_web_view_load_uri(second_.get(), target.c_str());
    const char *uri = webkit_web_view_get_uri(second_.get());
    preloaded_ = uri ? uri : target;
    preload_ = handover::Preload::Loading;
    log::debug("hand-over: " + preloaded_ + " loads ahead, hidden");
  }

  // The system reports no network: unless it hands over first, the first
  // page shows its offline notice and hands over only when the network is
  // back, so a page already loaded ahead would be shown as it was then; it is
  // thrown away, and the hand-over loads afresh. A load still under way is
  // left to end as it does: a hand-over that was already coming (its probe
  // answered) still shows it, and if it fails it is thrown away as any
  // failed load ahead.
  static void on_network_changed(GNetworkMonitor *, gboolean available, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (!available && self->preload_ == handover::Preload::Committed)
      self->discard(handover::Discard::NetworkGone);
  }

  static void on_second_process_ended(WebKitWebView *, WebKitWebProcessTerminationReason,
                                      gpointer data) {
    static_cast<Handover *>(data)->discard(handover::Discard::ProcessEnded);
  }

  // Throws the load ahead away, unless the first page has asked for it: the
  // second view is replaced by a fresh one (out of the engine's signal), with
  // its document, its process and whatever its page asked for. False when
  // there was no such load.
  bool discard(handover::Discard why) {
    if (done_ || loading_ || preload_ == handover::Preload::None)
      return false;
    log::debug("hand-over: the page loaded ahead is thrown away: " +
               std::string(handover::describe(why)));
    preload_ = handover::Preload::None;
    preloaded_.clear();
    later(&Handover::replace_second);
    return true;
  }

  void replace_second() {
    if (done_ || loading_ || !second_)
      return;
    forget_second();
    make_second();
    if (started_ && second_)
      start_second_process();
  }

  // Runs `step` from the main loop, once, while this object lives: at the
  // main loop's next turn, ahead of its idle work (the splash page's frames
  // keep it busy, and the CRM is what the user waits for).
  void later(void (Handover::*step)()) {
    if (later_ != 0)
      g_source_remove(later_);
    later_step_ = step;
    later_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto *self = static_cast<Handover *>(data);
          self->later_ = 0;
          log::at_c_entry("hand-over", [&] { (self->*(self->later_step_))(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // The policy request for the announced navigation: it is loaded in the
  // second view when lib/handover agrees.
  bool take_navigation(WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
    if (done_ || !second_ || announced_.empty() ||
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      return false;
    WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (target == nullptr || announced_ != target)
      return false; // a frame's
    const char *current = webkit_web_view_get_uri(first_);
    const std::string announced = std::exchange(announced_, std::string());
    if (!handover::goes_to_prepared_view(current ? current : "", target, announced, steps_.allows))
      return false;
    webkit_policy_decision_ignore(decision);
    const bool again = loading_;
    loading_ = true;
    switch (handover::at_handover(again ? handover::Preload::None : preload_, preloaded_, target)) {
    case handover::AtHandover::ShowNow:
      log::debug(std::string("hand-over: ") + target +
                 " was loaded ahead; it is shown once it has drawn");
      // Not from within the first view's own policy request, which it may end.
      later(&Handover::reveal_committed);
      return true;
    case handover::AtHandover::ShowOnCommit:
      log::debug(std::string("hand-over: ") + target +
                 " is loading ahead; shown when it has committed and drawn");
      return true;
    case handover::AtHandover::LoadAfresh:
      break;
    }
    // A later attempt takes the place of one still loading, as it would in
    // the first view; so does an address other than the one loaded ahead.
    preload_ = handover::Preload::None;
    preloaded_.clear();
    log::debug(std::string("hand-over: ") + target + " loads in the prepared view");
    webkit_web_view_load_uri(second_.get(), target);
    return true;
  }

  // The hand-over has begun and the second view's document has committed:
  // the view is mapped beneath the first, which stays on screen, so that its
  // page can draw (and reads visible). Not before the commit: until then the
  // view holds only its empty document, which the window would draw beneath
  // the first page at every frame, and the engine's first picture of a view
  // just mapped holds up the window's main loop until the web process, busy
  // with the CRM's load, has drawn it (the splash page stood still and the
  // commit came later). It still takes neither keyboard nor pointer, and
  // stays hidden from accessibility, until it takes the window.
  void lay_beneath() {
    if (revealing_ || !second_)
      return;
    revealing_ = true;
    GtkWidget *view = GTK_WIDGET(second_.get());
    gtk_widget_set_opacity(view, 1.0);
    gtk_widget_set_child_visible(view, TRUE);
  }

  // The page loaded ahead has committed already: its time to draw runs from
  // now, when it can first be seen.
  void reveal_committed() {
    lay_beneath();
    committed();
  }

  // A document committed in the view, now laid beneath: it has its few
  // seconds to draw from now.
  void committed() {
    committed_ = true;
    drawn_ = false;
    timed_out_ = false;
    if (wait_timer_ != 0)
      g_source_remove(wait_timer_);
    wait_timer_ = g_timeout_add(
        handover::paint_wait_ms,
        [](gpointer data) -> gboolean {
          auto *self = static_cast<Handover *>(data);
          self->wait_timer_ = 0;
          log::at_c_entry("hand-over", [&] {
            log::debug("hand-over: the page has not drawn in time; it is shown as it is");
            self->timed_out_ = true;
            self->settle();
          });
          return G_SOURCE_REMOVE;
        },
        this);
    settle();
  }

  // The view laid beneath takes the window when lib/handover says it may.
  void settle() {
    if (handover::may_take_window({committed_, drawn_, timed_out_, false}))
      take_window();
  }

  // The page in the second view says it has drawn.
  static void on_painted(WebKitUserContentManager *, JSCValue *value, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (self->done_ || !self->revealing_ || !self->committed_)
      return;
    GCharPtr what(jsc_value_to_string(value));
    log::debug(std::string("hand-over: the page drew (") + (what ? what.get() : "") + ")");
    self->drawn_ = true;
    self->settle();
  }

  // The second view's first document after the hand-over began: it is shown.
  static void on_second_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (event != WEBKIT_LOAD_COMMITTED)
      return;
    const char *uri = webkit_web_view_get_uri(view);
    if (uri == nullptr)
      return;
    if (!self->loading_) {
      if (self->preload_ == handover::Preload::Loading) {
        self->preload_ = handover::Preload::Committed;
        log::debug(std::string("hand-over: the page loaded ahead committed: ") + uri);
      }
      return;
    }
    log::debug(std::string("hand-over: the prepared view committed ") + uri +
               "; it takes the window once it has drawn");
    self->lay_beneath();
    self->committed();
  }

  // The server asks for a name and password before its first page: the view
  // takes the window at once, so that the engine's log-in dialog, which it
  // shows inside the view after this handler, is seen; its page follows there.
  // The same for the page loaded ahead: the dialog is the one thing of a
  // hidden page that is shown at once.
  static gboolean on_authenticate(WebKitWebView *, WebKitAuthenticationRequest *, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    const bool ahead = self->preload_ != handover::Preload::None &&
                       handover::while_hidden(handover::HiddenAsk::Authentication) ==
                           handover::HiddenAnswer::TakesTheWindow;
    if (self->loading_ || ahead)
      self->take_window();
    return FALSE;
  }

  // The second view takes the window. The first view goes during the call,
  // and this object with it: nothing of it is used from here on.
  // What its page asked for while hidden comes with it.
  void take_window() {
    if (done_ || !second_)
      return;
    done_ = true;
    if (wait_timer_ != 0)
      g_source_remove(std::exchange(wait_timer_, 0));
    GObjectPtr<WebKitWebView> shown = std::move(second_);
    disconnect_second(shown.get());
    set_inert(GTK_WIDGET(shown.get()), false);
    show_page(shown.get());
    const auto show = steps_.show;
    show(shown.get());
  }

  // The second view, made with the first and laid out beneath it in the
  // window's overlay, so that the page it loads has the window's client size
  // and scale from its first layout on (outside the window it was laid out at
  // 0 x 0 until it took over). Until it takes the window it is inert: hidden
  // from sight, pointer, keyboard and accessibility. Its web process starts
  // when the first page starts to load.
  void make_second() {
    GtkWidget *parent = gtk_widget_get_parent(GTK_WIDGET(first_));
    if (!GTK_IS_OVERLAY(parent))
      return;
    second_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(steps_.make_view())));
    second_load_id_ =
        g_signal_connect(second_.get(), "load-changed", G_CALLBACK(on_second_load), this);
    authenticate_id_ =
        g_signal_connect(second_.get(), "authenticate", G_CALLBACK(on_authenticate), this);
    ended_id_ = g_signal_connect(second_.get(), "web-process-terminated",
                                 G_CALLBACK(on_second_process_ended), this);
    g_object_set_data(G_OBJECT(second_.get()), preload_key, this);
    WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(second_.get());
    webkit_user_content_manager_register_script_message_handler(content, painted_message,
                                                                navigation_guard_world);
    painted_id_ = g_signal_connect(
        content, (std::string("script-message-received::") + painted_message).c_str(),
        G_CALLBACK(on_painted), this);
    painted_script_.reset(webkit_user_script_new_for_world(
        painted_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, navigation_guard_world, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, painted_script_.get());
    set_inert(GTK_WIDGET(second_.get()), true);
    hide_page(second_.get());
    // The second view becomes the overlay's main child, which it stays, and
    // the first one lies over it, beneath the shell's own widgets. A second
    // view made again takes the place of the one thrown away.
    auto *overlay = GTK_OVERLAY(parent);
    const auto first = retain(GTK_WIDGET(first_));
    const bool first_is_main = gtk_overlay_get_child(overlay) == first.get();
    gtk_overlay_set_child(overlay, GTK_WIDGET(second_.get()));
    if (first_is_main)
      gtk_overlay_add_overlay(overlay, first.get());
    gtk_widget_insert_after(first.get(), parent, GTK_WIDGET(second_.get()));
  }

  // Unmapped too, while allocated at the window's size: to the engine the
  // page is hidden (document.visibilityState), and it draws nothing.
  static void set_inert(GtkWidget *view, bool inert) {
    gtk_widget_set_child_visible(view, !inert);
    gtk_widget_set_can_focus(view, !inert);
    gtk_widget_set_can_target(view, !inert);
    // Transparent as well as covered: nothing of it reaches the window's
    // picture while the first view is shown.
    gtk_widget_set_opacity(view, inert ? 0.0 : 1.0);
    if (inert)
      gtk_accessible_update_state(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    else
      gtk_accessible_reset_state(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_STATE_HIDDEN);
  }

  void disconnect_second(WebKitWebView *view) {
    for (gulong *id : {&second_load_id_, &authenticate_id_, &ended_id_}) {
      if (*id != 0)
        g_signal_handler_disconnect(view, std::exchange(*id, 0));
    }
    g_object_set_data(G_OBJECT(view), preload_key, nullptr);
    WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
    if (painted_id_ != 0) {
      g_signal_handler_disconnect(content, std::exchange(painted_id_, 0));
      webkit_user_content_manager_unregister_script_message_handler(content, painted_message,
                                                                    navigation_guard_world);
    }
    if (painted_script_)
      webkit_user_content_manager_remove_script(content, painted_script_.get());
    painted_script_.reset();
  }

  void forget_second() {
    if (second_)
      disconnect_second(second_.get());
    second_.reset();
  }

  WebKitWebView *first_;
  HandoverSteps steps_;
  GObjectPtr<WebKitUserContentManager> content_;
  gulong announced_id_ = 0;
  GObjectPtr<WebKitWebView> second_;
  gulong second_load_id_ = 0;
  gulong authenticate_id_ = 0;
  gulong ended_id_ = 0;
  gulong painted_id_ = 0;
  UserScriptPtr painted_script_;
  guint wait_timer_ = 0;
  GObjectPtr<GNetworkMonitor> network_;
  gulong network_id_ = 0;
  gulong named_id_ = 0;
  guint later_ = 0;
  void (Handover::*later_step_)() = nullptr;
  std::string announced_;
  std::string preloaded_; // the address loaded ahead, in the engine's form
  handover::Preload preload_ = handover::Preload::None;
  bool started_ = false; // the second view's web process was started
  bool asked_ = false;   // the first page named where it will hand over to
  bool loading_ = false; // the first page has handed over to the second view
  bool done_ = false;    // the second view is shown
  // Once the hand-over has begun: the second view's document has committed
  // and it lies mapped beneath the first; it has drawn since; or had its time.
  bool revealing_ = false;
  bool committed_ = false;
  bool drawn_ = false;
  bool timed_out_ = false;
};

} // namespace

void prepare_handover(WebKitWebView *first, ViewPolicy &policy, HandoverSteps steps) {
  g_object_set_data_full(G_OBJECT(first), handover_key,
                         callback_data<Handover>(first, policy, std::move(steps)),
                         destroy_callback_data<Handover>);
}

void attach_handover(const ViewSetup &setup) {
  if (setup.takes_handover) {
    // The view the hand-over loads ahead in: a failed load ahead is the
    // hand-over's to throw away, before recovery shows anything in it.
    WebKitWebView *view = setup.view;
    setup.policy.on_failure(
        view_policy::FailureHandler::Handover, [view](WebKitLoadEvent, const char *, GError *) {
          auto *handover = static_cast<Handover *>(g_object_get_data(G_OBJECT(view), preload_key));
          return handover && handover->preload_failed();
        });
    return;
  }
  if (!setup.config->on_navigation)
    return;
  GtkApp &app = setup.app;
  prepare_handover(
      setup.view, setup.policy,
      HandoverSteps{
          setup.config->on_navigation.allows,
          [&app, config = setup.config, overlay = setup.overlay, rules = setup.navigation_rules] {
            return app.create_view(config, overlay, rules, true);
          },
          // The CRM server's name is looked up while the page waits.
          [&app] { webkit_network_session_prefetch_dns(app.network_session(), build::crm_host); },
          [&app, label = setup.config->label](WebKitWebView *next) {
            app.show_view(label, next);
            if (app.software_rendering())
              settle_heap();
          },
      });
}

WebKitWebView *prepared_view(WebKitWebView *first) {
  const auto *handover = static_cast<Handover *>(g_object_get_data(G_OBJECT(first), handover_key));
  return handover ? handover->prepared() : nullptr;
}

} // namespace morvane::gtk
