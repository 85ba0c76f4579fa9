#include "shell/gtk/handover.hpp"

#include "base/log.hpp"
#include "lib/build_config.hpp"
#include "lib/handover.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/navigation_guard.hpp"
#include "shell/gtk/rendering.hpp"

#include <jsc/jsc.h>

#include <string>
#include <utility>

namespace morvane::gtk {

namespace {

constexpr const char *handover_key = "morvane-handover";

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
    g_signal_connect(first, "load-changed", G_CALLBACK(on_first_load), this);
    // Asked last of the view's features (lib/view_policy.hpp): the shell's
    // other answers come first.
    policy.decide(view_policy::Decider::Handover,
                  [this](WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
                    return take_navigation(decision, type);
                  });
    make_second();
  }

  ~Handover() {
    g_signal_handler_disconnect(content_.get(), announced_id_);
    webkit_user_content_manager_unregister_script_message_handler(
        content_.get(), top_navigation_message, navigation_guard_world);
    forget_second();
  }

  Handover(const Handover &) = delete;
  Handover &operator=(const Handover &) = delete;

  WebKitWebView *prepared() const { return second_.get(); }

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
      webkit_web_view_evaluate_javascript(self->second_.get(), "0", -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      if (self->steps_.warm_up)
        self->steps_.warm_up();
    }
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
    // A later attempt takes the place of one still loading, as it would in
    // the first view.
    loading_ = true;
    log::debug(std::string("hand-over: ") + target + " loads in the prepared view");
    webkit_web_view_load_uri(second_.get(), target);
    return true;
  }

  // The second view's first document after the hand-over began: it is shown.
  static void on_second_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (event != WEBKIT_LOAD_COMMITTED || !self->loading_)
      return;
    const char *uri = webkit_web_view_get_uri(view);
    if (uri == nullptr)
      return;
    log::debug(std::string("hand-over: the prepared view takes the window with ") + uri);
    self->take_window();
  }

  // The server asks for a name and password before its first page: the view
  // takes the window at once, so that the engine's log-in dialog, which it
  // shows inside the view after this handler, is seen; its page follows there.
  static gboolean on_authenticate(WebKitWebView *, WebKitAuthenticationRequest *, gpointer data) {
    auto *self = static_cast<Handover *>(data);
    if (self->loading_)
      self->take_window();
    return FALSE;
  }

  // The second view takes the window. The first view goes during the call,
  // and this object with it: nothing of it is used from here on.
  void take_window() {
    done_ = true;
    GObjectPtr<WebKitWebView> shown = std::move(second_);
    g_signal_handler_disconnect(shown.get(), std::exchange(second_load_id_, 0));
    g_signal_handler_disconnect(shown.get(), std::exchange(authenticate_id_, 0));
    set_inert(GTK_WIDGET(shown.get()), false);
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
    set_inert(GTK_WIDGET(second_.get()), true);
    // The second view becomes the overlay's main child, which it stays, and
    // the first one lies over it, beneath the shell's own widgets.
    auto *overlay = GTK_OVERLAY(parent);
    const auto first = retain(GTK_WIDGET(first_));
    gtk_overlay_set_child(overlay, GTK_WIDGET(second_.get()));
    gtk_overlay_add_overlay(overlay, first.get());
    gtk_widget_insert_after(first.get(), parent, GTK_WIDGET(second_.get()));
  }

  static void set_inert(GtkWidget *view, bool inert) {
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

  void forget_second() {
    if (second_) {
      if (second_load_id_ != 0)
        g_signal_handler_disconnect(second_.get(), second_load_id_);
      if (authenticate_id_ != 0)
        g_signal_handler_disconnect(second_.get(), authenticate_id_);
    }
    second_load_id_ = 0;
    authenticate_id_ = 0;
    second_.reset();
  }

  WebKitWebView *first_;
  HandoverSteps steps_;
  GObjectPtr<WebKitUserContentManager> content_;
  gulong announced_id_ = 0;
  GObjectPtr<WebKitWebView> second_;
  gulong second_load_id_ = 0;
  gulong authenticate_id_ = 0;
  std::string announced_;
  bool started_ = false; // the second view's web process was started
  bool loading_ = false; // the CRM is loading in the second view
  bool done_ = false;    // the second view is shown
};

} // namespace

void prepare_handover(WebKitWebView *first, ViewPolicy &policy, HandoverSteps steps) {
  g_object_set_data_full(G_OBJECT(first), handover_key,
                         callback_data<Handover>(first, policy, std::move(steps)),
                         destroy_callback_data<Handover>);
}

void attach_handover(const ViewSetup &setup) {
  if (setup.takes_handover || !setup.config->on_navigation)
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
