#include "shell/gtk/new_windows.hpp"

#include <gtk/gtk.h>

namespace morvane::gtk {

namespace {

// The engine leaves the choice to the application for a link opened in a new
// window: it asks for one.
bool opens_in_new_window(WebKitNavigationAction *action) {
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  if (type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && type != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED)
    return false;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  return button == 2 || (button != 0 && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
}

} // namespace

void refuse_new_windows(WebKitWebView *view, ViewPolicy &policy) {
  // window.open gets no web view, hence null, and no window opens.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView *, WebKitNavigationAction *,
                                  gpointer) -> GtkWidget * { return nullptr; }),
                   nullptr);
  policy.decide(view_policy::Decider::NewWindows,
                [](WebKitPolicyDecision *decision, WebKitPolicyDecisionType type) {
                  const bool refused =
                      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                      (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                       opens_in_new_window(webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
                  if (refused)
                    webkit_policy_decision_ignore(decision);
                  return refused;
                });
}

} // namespace morvane::gtk
