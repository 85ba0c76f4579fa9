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

} // namespace morvane::keys
