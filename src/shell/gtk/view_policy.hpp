// A web view's one handler of the engine's policy requests and failed loads:
// the features put their answer in with the place they have in the order
// (lib/view_policy.hpp) and the dispatcher asks them in that order, whenever
// they were attached. Made by the view's set-up (view_setup.hpp).
#pragma once

#include "lib/view_policy.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <map>

namespace morvane::gtk {

class ViewPolicy {
public:
  // True: the decision is this feature's, and it has answered it.
  using Decide = std::function<bool(WebKitPolicyDecision *, WebKitPolicyDecisionType)>;
  // True: the failure is this feature's (no error page from the engine).
  using Failed = std::function<bool(WebKitLoadEvent, const char *uri, GError *error)>;

  // Connects "decide-policy" and "load-failed" of `view`; lives as long as
  // the view.
  static ViewPolicy &attach(WebKitWebView *view);

  void decide(view_policy::Decider who, Decide answer);
  void on_failure(view_policy::FailureHandler who, Failed answer);

  ViewPolicy() = default;
  ViewPolicy(const ViewPolicy &) = delete;
  ViewPolicy &operator=(const ViewPolicy &) = delete;

private:
  bool dispatch_decision(WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) const;
  bool dispatch_failure(WebKitLoadEvent event, const char *uri, GError *error) const;

  std::map<view_policy::Decider, Decide> deciders_;
  std::map<view_policy::FailureHandler, Failed> failure_handlers_;
};

} // namespace morvane::gtk
