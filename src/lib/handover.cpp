#include "lib/handover.hpp"

#include "lib/navigation.hpp"

namespace morvane::handover {

bool goes_to_prepared_view(std::string_view current, std::string_view target,
                           std::string_view announced,
                           const std::function<bool(std::string_view)> &allows) {
  if (target.empty() || target != announced || !allows)
    return false;
  const auto from = NavigationUrl::parse(current);
  const auto to = NavigationUrl::parse(target);
  if (!from || !to || from->scheme != app_scheme)
    return false;
  if (to->scheme != "http" && to->scheme != "https")
    return false;
  return allows(target);
}

std::optional<std::string> preload_target(std::string_view current, std::string_view named,
                                          bool online,
                                          const std::function<bool(std::string_view)> &allows) {
  if (!online || named.empty() || !allows)
    return std::nullopt;
  const auto from = NavigationUrl::parse(current);
  const auto to = NavigationUrl::parse(named);
  if (!from || !to || from->scheme != app_scheme)
    return std::nullopt;
  if (to->scheme != "http" && to->scheme != "https")
    return std::nullopt;
  if (!allows(named))
    return std::nullopt;
  return std::string(named);
}

AtHandover at_handover(Preload state, std::string_view preloaded, std::string_view target) {
  if (state == Preload::None || preloaded.empty() || preloaded != target)
    return AtHandover::LoadAfresh;
  return state == Preload::Committed ? AtHandover::ShowNow : AtHandover::ShowOnCommit;
}

bool may_take_window(const Reveal &state) {
  if (state.login)
    return true;
  return state.committed && (state.drawn || state.timed_out);
}

std::string_view describe(Discard why) {
  switch (why) {
  case Discard::LoadFailed:
    return "its load failed";
  case Discard::NetworkGone:
    return "the system reports no network";
  case Discard::ProcessEnded:
    return "its web process ended";
  }
  return "?";
}

HiddenAnswer while_hidden(HiddenAsk ask) {
  switch (ask) {
  case HiddenAsk::Authentication:
    return HiddenAnswer::TakesTheWindow;
  case HiddenAsk::Permission:
  case HiddenAsk::ScriptDialog:
  case HiddenAsk::Download:
  case HiddenAsk::Notification:
  case HiddenAsk::Print:
    return HiddenAnswer::WaitsUntilShown;
  }
  return HiddenAnswer::WaitsUntilShown;
}

} // namespace morvane::handover
