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
  NextPane,             // the keyboard to the next of the page and the shown bars (F6)
  PreviousPane,         // the same backwards (Shift+F6)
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
  // held or not), so that the shell cannot learn whether the page wanted them;
  // and for F6, which must get the keyboard out of any page, as in browsers.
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

// The places F6 moves the keyboard between, in the order it visits them: the
// page, then the shell's widgets over it from the top of the window down
// (the permission bar at the top, the find bar in the top right corner, the
// downloads panel in the lower right).
// `Held` is none of these: a widget of the shell's that covers the page and
// the others and keeps the keyboard while it shows (the leave confirmation,
// the notice of a page that cannot be kept running).
enum class Pane : std::uint8_t { Page, PermissionBar, FindBar, Downloads, Held };

// Which of the shell's widgets are shown; the page always is. `held`: a
// widget holds the keyboard over everything else.
struct ShownPanes {
  bool permission_bar = false;
  bool find_bar = false;
  bool downloads = false;
  bool held = false;
};

// Where F6 (`forward`) or Shift+F6 takes the keyboard from `from`: the next
// shown pane in the order above, round from the last to the page. `from` need
// not be shown any more (the bar that held the keyboard has just gone): the
// cycle goes on from its place. While a widget holds the keyboard, it is the
// only place: what lies under it cannot be seen.
Pane next_pane(Pane from, ShownPanes shown, bool forward);

// Whether the window's key for `action` acts while a widget of the shell's
// holds the keyboard over the page. Only F6 and Shift+F6 do, and they stay
// in that widget: a reload, a find, a print or a step in the history would
// act on a page the user cannot see, or take the keyboard out of the
// question the user must answer first.
bool acts_while_held(Action action);

// Which way Tab last went in the window, so that the page's first control
// (Shift+Tab: its last) takes the keyboard when Tab comes round into it.
// Followed from each key press the window hears, before the page does.
struct TabFollow {
  int direction = 0;      // the last key was Tab (1), Shift+Tab (-1), or another (0)
  std::uint32_t time = 0; // the event time of the last press that counted
  bool moved = false;     // the engine has moved the keyboard out of the page for it
};

enum class Press : std::uint8_t {
  Tab,
  ShiftTab,
  Modifier, // Shift, Ctrl, Alt and the like, alone
  Other,
};

struct TabStep {
  TabFollow next;
  bool drop = false; // the press is not to be handled again (the window's Tab binding)
};

// What a press of `kind` at event time `time` does to `now`. The engine hands
// a key the page left alone back to the window, with its first time, after
// it has looked at it, which may be after the keys pressed since: such a
// late press (older than the last one that counted) changes nothing, nor does
// a modifier alone (Shift is held for Shift+Tab itself). A Tab handed back
// after the engine has already moved the keyboard for it is dropped.
TabStep follow_tab_press(TabFollow now, Press kind, std::uint32_t time);

} // namespace morvane::keys
