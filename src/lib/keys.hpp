// The browser keys of the main window: which key, with which modifiers, does
// what, and whether the page has the first say. The table is data; the
// backend turns each row into a shortcut of the window, and the match count
// of the find bar into its text. No toolkit in here.
//
// Keys are named as the X keysym names them ("F5", "r", "Left"); letters are
// written in lower case and match either case (Shift is a modifier of its
// own).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::keys {

enum class Action {
  Reload,               // the page again, from the cache where it is fresh
  ReloadBypassingCache, // the page and everything it loads again from the network
  Find,                 // the find bar opens (or, open, takes the focus again)
  Print,                // the print dialog
  Back,                 // the previous page of the window's history
  Forward,              // the next page of the window's history
};

// Modifier keys, as bits.
enum Modifier : std::uint8_t {
  None = 0,
  Ctrl = 1,
  Shift = 2,
  Alt = 4,
};

// Who hears a key first.
enum class Order {
  // The page: a page that handles the key itself (calls preventDefault on its
  // keydown) keeps it, and the shell does nothing.
  PageFirst,
  // The shell: the page never sees the key. For the keys the engine itself
  // reports as handled whatever the page does (it scrolls on arrow keys, Alt
  // held or not), so that the shell cannot learn whether the page wanted them.
  ShellFirst,
};

struct Binding {
  std::string_view key;
  std::uint8_t modifiers; // Modifier bits, exactly these held
  Action action;
  Order order;
};

// Every browser key of the window, one row per key and modifier set. Zoom
// (Ctrl with plus, minus or zero) and developer tools (F12, Ctrl+Shift+I and
// the like) are not among them: those keys do nothing but reach the page.
std::span<const Binding> browser_keys();

// The row for `key` with exactly `modifiers` held, if any. Letters match in
// either case.
std::optional<Binding> binding_for(std::string_view key, std::uint8_t modifiers);

// A short name of the action, for messages and tests ("reload").
std::string_view action_name(Action action);

// The find bar's text for the engine's count of matches: "No matches",
// "1 match", "12 matches", or, when the engine stopped counting at
// `max_count` (it then reports a count above it), "More than <max> matches".
std::string match_count_text(std::uint32_t count, std::uint32_t max_count);

} // namespace morvane::keys
