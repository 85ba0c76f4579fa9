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

} // namespace morvane::handover
