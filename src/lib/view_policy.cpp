#include "lib/view_policy.hpp"

#include <array>

namespace morvane::view_policy {

namespace {

constexpr std::array deciders{Decider::Recovery, Decider::NewWindows, Decider::Downloads,
                              Decider::Handover};
constexpr std::array failure_handlers{FailureHandler::Handover, FailureHandler::Recovery,
                                      FailureHandler::NavigationRules};

} // namespace

std::span<const Decider> decide_order() { return deciders; }
std::span<const FailureHandler> failure_order() { return failure_handlers; }

std::string_view name(Decider decider) {
  switch (decider) {
  case Decider::Recovery:
    return "recovery";
  case Decider::NewWindows:
    return "new windows";
  case Decider::Downloads:
    return "downloads";
  case Decider::Handover:
    return "hand-over";
  }
  return "?";
}

std::string_view name(FailureHandler handler) {
  switch (handler) {
  case FailureHandler::Handover:
    return "hand-over";
  case FailureHandler::Recovery:
    return "recovery";
  case FailureHandler::NavigationRules:
    return "navigation rules";
  }
  return "?";
}

} // namespace morvane::view_policy
