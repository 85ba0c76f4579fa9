#include "lib/keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

using namespace morvane::keys;

struct KeyCase {
  const char *what;
  const char *key;
  std::uint8_t modifiers;
  std::optional<Action> expected;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.what; }

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, KeyDoesWhatABrowserDoes) {
  const KeyCase &c = GetParam();
  const auto binding = binding_for(c.key, c.modifiers);
  ASSERT_EQ(binding.has_value(), c.expected.has_value())
      << c.what << ": " << (binding ? action_name(binding->action) : "nothing");
  if (c.expected) {
    EXPECT_EQ(binding->action, *c.expected) << action_name(binding->action);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    testing::Values(
        KeyCase{"F5", "F5", None, Action::Reload}, KeyCase{"Ctrl+R", "r", Ctrl, Action::Reload},
        // The toolkit reports the letter in upper case while Shift or Caps
        // Lock is on.
        KeyCase{"Ctrl+R under Caps Lock", "R", Ctrl, Action::Reload},
        KeyCase{"Ctrl+Shift+R", "R", Ctrl | Shift, Action::ReloadBypassingCache},
        KeyCase{"Ctrl+Shift+R, lower case", "r", Ctrl | Shift, Action::ReloadBypassingCache},
        KeyCase{"Ctrl+F5", "F5", Ctrl, Action::ReloadBypassingCache},
        KeyCase{"Shift+F5", "F5", Shift, Action::ReloadBypassingCache},
        KeyCase{"Ctrl+F", "f", Ctrl, Action::Find}, KeyCase{"Ctrl+P", "p", Ctrl, Action::Print},
        KeyCase{"Alt+Left", "Left", Alt, Action::Back},
        KeyCase{"Alt+Right", "Right", Alt, Action::Forward},
        KeyCase{"F6", "F6", None, Action::NextPane},
        KeyCase{"Shift+F6", "F6", Shift, Action::PreviousPane},
        KeyCase{"Ctrl+F6 is the desktop's", "F6", Ctrl, std::nullopt},
        // Modifiers must be exactly those of the row.
        KeyCase{"R alone is typing", "r", None, std::nullopt},
        KeyCase{"Alt+R", "r", Alt, std::nullopt},
        KeyCase{"Ctrl+Alt+R", "r", Ctrl | Alt, std::nullopt},
        KeyCase{"Ctrl+Shift+F", "F", Ctrl | Shift, std::nullopt},
        KeyCase{"Ctrl+Shift+P", "P", Ctrl | Shift, std::nullopt},
        KeyCase{"Left alone moves the caret", "Left", None, std::nullopt},
        KeyCase{"Ctrl+Left moves by words", "Left", Ctrl, std::nullopt},
        KeyCase{"Alt+Shift+Left", "Left", Alt | Shift, std::nullopt},
        KeyCase{"Ctrl+Alt+F5", "F5", Ctrl | Alt, std::nullopt},
        // Zoom stays off.
        KeyCase{"Ctrl+plus", "plus", Ctrl, std::nullopt},
        KeyCase{"Ctrl+Shift+plus", "plus", Ctrl | Shift, std::nullopt},
        KeyCase{"Ctrl+equal", "equal", Ctrl, std::nullopt},
        KeyCase{"Ctrl+keypad plus", "KP_Add", Ctrl, std::nullopt},
        KeyCase{"Ctrl+minus", "minus", Ctrl, std::nullopt},
        KeyCase{"Ctrl+keypad minus", "KP_Subtract", Ctrl, std::nullopt},
        KeyCase{"Ctrl+0", "0", Ctrl, std::nullopt},
        KeyCase{"Ctrl+keypad 0", "KP_0", Ctrl, std::nullopt},
        // Developer tools stay off.
        KeyCase{"F12", "F12", None, std::nullopt},
        KeyCase{"Ctrl+Shift+I", "I", Ctrl | Shift, std::nullopt},
        KeyCase{"Ctrl+Shift+J", "J", Ctrl | Shift, std::nullopt},
        KeyCase{"Ctrl+Shift+C", "C", Ctrl | Shift, std::nullopt},
        KeyCase{"Ctrl+U (page source)", "u", Ctrl, std::nullopt},
        // Names are not prefixes of one another.
        KeyCase{"F", "F", None, std::nullopt}, KeyCase{"F50", "F50", None, std::nullopt},
        KeyCase{"empty name", "", Ctrl, std::nullopt}));

TEST(KeyTable, EveryRowIsReachableAndNoKeyHasTwoActions) {
  std::set<std::pair<std::string, int>> seen;
  std::set<Action> actions;
  for (const Binding &b : browser_keys()) {
    std::string key(b.key);
    // Letters are written in lower case, as the toolkit names the key.
    if (key.size() == 1) {
      EXPECT_FALSE(key[0] >= 'A' && key[0] <= 'Z') << key;
    }
    EXPECT_TRUE(seen.insert({key, b.modifiers}).second) << key << " is bound twice";
    const auto found = binding_for(b.key, b.modifiers);
    ASSERT_TRUE(found.has_value()) << key;
    EXPECT_EQ(found->action, b.action) << key;
    actions.insert(b.action);
  }
  EXPECT_EQ(actions.size(), 8u) << "every action has a key";
}

// The page has the first say over every key except those the engine takes
// whatever the page does (the arrows) and F6, which a page must not be able
// to keep: it is the keyboard's way out of the page.
TEST(KeyTable, OnlyHistoryAndPaneKeysGoToTheShellFirst) {
  for (const Binding &b : browser_keys()) {
    const bool first = b.action == Action::Back || b.action == Action::Forward ||
                       b.action == Action::NextPane || b.action == Action::PreviousPane;
    EXPECT_EQ(b.order, first ? Order::ShellFirst : Order::PageFirst) << action_name(b.action);
  }
}

TEST(PaneCycle, F6VisitsThePageAndEveryShownBarInOrder) {
  using P = Pane;
  const ShownPanes none{}, all{true, true, true}, bar{true, false, false}, find{false, true, false},
      panel{false, false, true}, bar_panel{true, false, true};
  const struct {
    const char *what;
    P from;
    ShownPanes shown;
    bool forward;
    P to;
  } rows[] = {
      {"nothing shown: F6 stays in the page", P::Page, none, true, P::Page},
      {"nothing shown: Shift+F6 stays in the page", P::Page, none, false, P::Page},
      {"page to the permission bar", P::Page, all, true, P::PermissionBar},
      {"permission bar to the find bar", P::PermissionBar, all, true, P::FindBar},
      {"find bar to the panel", P::FindBar, all, true, P::Downloads},
      {"panel round to the page", P::Downloads, all, true, P::Page},
      {"backwards: page to the panel", P::Page, all, false, P::Downloads},
      {"backwards: panel to the find bar", P::Downloads, all, false, P::FindBar},
      {"backwards: permission bar to the page", P::PermissionBar, all, false, P::Page},
      {"hidden panes are skipped", P::Page, panel, true, P::Downloads},
      {"hidden panes are skipped backwards", P::Downloads, bar, false, P::PermissionBar},
      {"bar and panel only: bar to panel", P::PermissionBar, bar_panel, true, P::Downloads},
      {"only the find bar: back to the page", P::FindBar, find, true, P::Page},
      // The pane that held the keyboard has just gone.
      {"from a bar that went, on to the next", P::PermissionBar, panel, true, P::Downloads},
      {"from a bar that went, back to the page", P::PermissionBar, panel, false, P::Page},
      {"from a panel that went, round to the page", P::Downloads, bar, true, P::Page},
      // A widget that holds the keyboard over the page (the leave
      // confirmation, the held crash notice) is the only place F6 goes: the
      // bars and the panel under it cannot be seen.
      {"held: F6 stays in it", P::Held, {true, true, true, true}, true, P::Held},
      {"held: Shift+F6 stays in it", P::Held, {true, true, true, true}, false, P::Held},
      {"held, the focus left under it: F6 goes to it",
       P::Downloads,
       {false, false, true, true},
       true,
       P::Held},
      {"held, nothing else shown", P::Page, {false, false, false, true}, false, P::Held},
      {"no longer held: on from its place to the page", P::Held, none, true, P::Page},
  };
  for (const auto &row : rows)
    EXPECT_EQ(int(next_pane(row.from, row.shown, row.forward)), int(row.to)) << row.what;
}

// While a widget holds the keyboard over the page, only F6 and Shift+F6 act
// (and stay in it); every other key of the window would act on the page
// under it or take the keyboard out of it.
TEST(PaneCycle, OnlyPaneKeysActWhileAWidgetHoldsTheKeyboard) {
  for (const Binding &b : browser_keys()) {
    const bool pane = b.action == Action::NextPane || b.action == Action::PreviousPane;
    EXPECT_EQ(acts_while_held(b.action), pane) << action_name(b.action);
  }
}

// Which way Tab went, followed press by press. The engine hands the keys a
// page left alone back to the window with their first time, sometimes after
// the keys pressed since (Shift, handed back after Shift+Tab, used to undo
// Shift+Tab's direction, so the page's last control never took the keyboard).
TEST(TabFollow, EachPressSetsOrKeepsTheDirection) {
  const TabFollow idle{}, after_tab{1, 100, false}, after_back{-1, 100, false},
      moved_back{-1, 100, true};
  const struct {
    const char *what;
    TabFollow now;
    Press kind;
    std::uint32_t time;
    TabFollow next;
    bool drop;
  } rows[] = {
      {"Tab", idle, Press::Tab, 100, {1, 100, false}, false},
      {"Shift+Tab", idle, Press::ShiftTab, 100, {-1, 100, false}, false},
      {"another key ends it", after_tab, Press::Other, 120, {0, 120, false}, false},
      {"Shift alone keeps it", after_back, Press::Modifier, 120, after_back, false},
      {"Shift handed back after Shift+Tab keeps it", after_back, Press::Other, 90, after_back,
       false},
      {"a late key keeps the engine's move", moved_back, Press::Other, 90, moved_back, false},
      {"Shift+Tab handed back once the engine moved for it: dropped",
       moved_back,
       Press::ShiftTab,
       100,
       {-1, 100, false},
       true},
      {"a new Shift+Tab after a move is followed",
       moved_back,
       Press::ShiftTab,
       130,
       {-1, 130, false},
       false},
      {"the same Tab not yet moved for is followed", after_tab, Press::Tab, 100, after_tab, false},
      {"times that wrapped round are newer",
       {1, 0xfffffff0u, false},
       Press::Other,
       5,
       {0, 5, false},
       false},
      {"an event without a time is never late", after_tab, Press::Other, 0, {0, 0, false}, false},
  };
  for (const auto &row : rows) {
    const TabStep step = follow_tab_press(row.now, row.kind, row.time);
    EXPECT_EQ(step.next.direction, row.next.direction) << row.what;
    EXPECT_EQ(step.next.time, row.next.time) << row.what;
    EXPECT_EQ(step.next.moved, row.next.moved) << row.what;
    EXPECT_EQ(step.drop, row.drop) << row.what;
  }
}

TEST(MatchCount, TextForTheEnginesCount) {
  const struct {
    std::uint32_t count;
    const char *text;
  } rows[] = {
      {0, "No matches"},
      {1, "1 match"},
      {2, "2 matches"},
      {1000, "1000 matches"},
      // Past its limit the engine reports the largest count it has.
      {1001, "More than 1000 matches"},
      {0xffffffffu, "More than 1000 matches"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(match_count_text(row.count, 1000), row.text) << row.count;
}

} // namespace
