#include "shell/gtk/view_policy.hpp"

#include "base/log.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <string>

namespace morvane::gtk {

namespace {

constexpr const char *policy_key = "morvane-view-policy";

// Asks one feature. One that fails has not claimed the question: the others
// are still asked, and the failure is logged.
template <class Who, class Fn, class... Args> bool ask(Who who, const Fn &answer, Args... args) {
  try {
    return answer(args...);
  } catch (...) {
    log::exception_fault("the view's " + std::string(view_policy::name(who)) + " policy");
  }
  return false;
}

} // namespace

ViewPolicy &ViewPolicy::attach(WebKitWebView *view) {
  if (auto *existing = static_cast<ViewPolicy *>(g_object_get_data(G_OBJECT(view), policy_key)))
    return *existing;
  auto *policy = static_cast<ViewPolicy *>(callback_data<ViewPolicy>());
  g_object_set_data_full(G_OBJECT(view), policy_key, policy, destroy_callback_data<ViewPolicy>);
  connect_signal<gboolean(WebKitWebView *, WebKitPolicyDecision *, WebKitPolicyDecisionType)>(
      view, "decide-policy",
      [policy](WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
        return gboolean(policy->dispatch_decision(decision, type));
      });
  connect_signal<gboolean(WebKitWebView *, WebKitLoadEvent, char *, GError *)>(
      view, "load-failed",
      [policy](WebKitWebView *, WebKitLoadEvent event, char *uri, GError *error) {
        return gboolean(policy->dispatch_failure(event, uri, error));
      });
  return *policy;
}

void ViewPolicy::decide(view_policy::Decider who, Decide answer) {
  if (deciders_.contains(who))
    log::warning("the view's " + std::string(view_policy::name(who)) +
                 " policy was attached twice: the later one is kept");
  deciders_[who] = std::move(answer);
}

void ViewPolicy::on_failure(view_policy::FailureHandler who, Failed answer) {
  if (failure_handlers_.contains(who))
    log::warning("the view's " + std::string(view_policy::name(who)) +
                 " failure handler was attached twice: the later one is kept");
  failure_handlers_[who] = std::move(answer);
}

bool ViewPolicy::dispatch_decision(WebKitPolicyDecision *decision,
                                   WebKitPolicyDecisionType type) const {
  return view_policy::first_claim<view_policy::Decider>(
             view_policy::decide_order(),
             [&](view_policy::Decider who) {
               const auto it = deciders_.find(who);
               return it != deciders_.end() && ask(who, it->second, decision, type);
             })
      .has_value();
}

bool ViewPolicy::dispatch_failure(WebKitLoadEvent event, const char *uri, GError *error) const {
  return view_policy::first_claim<view_policy::FailureHandler>(
             view_policy::failure_order(),
             [&](view_policy::FailureHandler who) {
               const auto it = failure_handlers_.find(who);
               return it != failure_handlers_.end() && ask(who, it->second, event, uri, error);
             })
      .has_value();
}

} // namespace morvane::gtk
