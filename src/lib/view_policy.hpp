// Who answers a web view's policy requests and failed loads, and in which
// order. The engine asks one question per navigation, new window or response
// ("decide-policy") and one per failed load ("load-failed"); several features
// of the shell have an answer for some of them. Each question goes to the
// features in the order below, and the first that claims it answers it alone;
// the ones after it are not asked. The order is data, written here once with
// its reasons; the backend connects each signal once and follows it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace morvane::view_policy {

enum class Decider {
  // First: the recovery notes every main-frame response (whether the answer
  // goes to the downloads, which decides the page shown if the load then
  // fails) before anyone takes it, and the reload of its own notice's address
  // is its own to turn into the page the notice stands for.
  Recovery,
  // Before any feature that loads what it claims: a link or form opened in a
  // new window (middle button, Ctrl or Shift) is refused, never handed over
  // or saved.
  NewWindows,
  // A main-frame answer that is a file, or of a type the engine cannot show,
  // is saved as a download.
  Downloads,
  // Last: a top-level navigation that the page announced goes to the view
  // prepared for the hand-over, only when no other feature wanted it.
  Handover,
};

enum class FailureHandler {
  // First: a page the hand-over loads ahead, hidden, is thrown away when its
  // load fails before the first page hands over; no page of the shell's is
  // loaded into the hidden view. Once the hand-over has asked for it, its
  // failures are recovery's, as for any load.
  Handover,
  // Then the recovery: it keeps the time limit of every load, so it sees every
  // failure; it claims only those it answers with a page of its own.
  Recovery,
  // A top-level load refused by the navigation rules leaves the page as it
  // was: no error page.
  NavigationRules,
};

std::span<const Decider> decide_order();
std::span<const FailureHandler> failure_order();

std::string_view name(Decider decider);
std::string_view name(FailureHandler handler);

// The first of `order` whose question `claims` answers true, asking them one
// by one and none after it; nothing when none claims it (the engine's default
// applies).
template <class T>
std::optional<T> first_claim(std::span<const T> order, const std::function<bool(T)> &claims) {
  for (T who : order) {
    if (claims(who))
      return who;
  }
  return std::nullopt;
}

} // namespace morvane::view_policy
