#include "lib/keys.hpp"

#include "base/i18n.hpp"
#include "lib/language.hpp"

#include <array>

namespace morvane::keys {

namespace {

constexpr std::array table{
    Binding{"F5", None, Action::Reload, Order::PageFirst},
    Binding{"r", Ctrl, Action::Reload, Order::PageFirst},
    Binding{"F5", Ctrl, Action::ReloadBypassingCache, Order::PageFirst},
    Binding{"F5", Shift, Action::ReloadBypassingCache, Order::PageFirst},
    Binding{"r", Ctrl | Shift, Action::ReloadBypassingCache, Order::PageFirst},
    Binding{"f", Ctrl, Action::Find, Order::PageFirst},
    Binding{"p", Ctrl, Action::Print, Order::PageFirst},
    Binding{"Left", Alt, Action::Back, Order::ShellFirst},
    Binding{"Right", Alt, Action::Forward, Order::ShellFirst},
    Binding{"F6", None, Action::NextPane, Order::ShellFirst},
    Binding{"F6", Shift, Action::PreviousPane, Order::ShellFirst},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Key names compare exactly, except that a single letter matches in either
// case: the engine reports Ctrl+Shift+R as "R".
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() == 1 && b.size() == 1)
    return lower(a[0]) == lower(b[0]);
  return a == b;
}

} // namespace

std::span<const Binding> browser_keys() { return table; }

std::optional<Binding> binding_for(std::string_view key, std::uint8_t modifiers) {
  for (const Binding &b : table) {
    if (b.modifiers == modifiers && same_key(b.key, key))
      return b;
  }
  return std::nullopt;
}

std::string_view action_name(Action action) {
  switch (action) {
  case Action::Reload:
    return "reload";
  case Action::ReloadBypassingCache:
    return "reload bypassing the cache";
  case Action::Find:
    return "find";
  case Action::Print:
    return "print";
  case Action::Back:
    return "back";
  case Action::Forward:
    return "forward";
  case Action::NextPane:
    return "next pane";
  case Action::PreviousPane:
    return "previous pane";
  }
  return "unknown";
}

std::string match_count_text(std::uint32_t count, std::uint32_t max_count) {
  if (count == 0)
    return _("No matches");
  if (count > max_count)
    return language::format(
        g_dngettext(GETTEXT_PACKAGE, "More than %s match", "More than %s matches", max_count),
        std::to_string(max_count));
  return language::format(g_dngettext(GETTEXT_PACKAGE, "%s match", "%s matches", count),
                          std::to_string(count));
}

Pane next_pane(Pane from, ShownPanes shown, bool forward) {
  if (shown.held)
    return Pane::Held;
  constexpr std::array order{Pane::Page, Pane::PermissionBar, Pane::FindBar, Pane::Downloads};
  const auto is_shown = [&](Pane p) {
    switch (p) {
    case Pane::Page:
      return true;
    case Pane::PermissionBar:
      return shown.permission_bar;
    case Pane::FindBar:
      return shown.find_bar;
    case Pane::Downloads:
      return shown.downloads;
    case Pane::Held:
      return false;
    }
    return false;
  };
  const std::size_t n = order.size();
  std::size_t at = 0;
  while (at < n && order[at] != from)
    ++at;
  for (std::size_t step = 1; step <= n; ++step) {
    const Pane p = order[(forward ? at + step : at + n * n - step) % n];
    if (is_shown(p))
      return p;
  }
  return Pane::Page;
}

bool acts_while_held(Action action) {
  switch (action) {
  case Action::NextPane:
  case Action::PreviousPane:
    return true;
  case Action::Reload:
  case Action::ReloadBypassingCache:
  case Action::Find:
  case Action::Print:
  case Action::Back:
  case Action::Forward:
    return false;
  }
  return false;
}

TabStep follow_tab_press(TabFollow now, Press kind, std::uint32_t time) {
  // Event times are milliseconds that wrap round; the difference says which
  // came first. A time of 0 is unknown (a made-up event), never late.
  const bool late = time != 0 && now.time != 0 && std::int32_t(time - now.time) < 0;
  if (kind == Press::Modifier || late)
    return {now, false};
  const int direction = kind == Press::Tab ? 1 : kind == Press::ShiftTab ? -1 : 0;
  if (direction != 0 && now.moved && time == now.time)
    return {TabFollow{now.direction, now.time, false}, true};
  return {TabFollow{direction, time, false}, false};
}

} // namespace morvane::keys
