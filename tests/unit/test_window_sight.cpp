/*
 * Table tests for two pure decisions: whether a window's state lets it be seen, and whether the
 * boxes above it hide it completely. Each table row carries a description, the input and the
 * expected answer, and one parameterised test runs per row. Both tables lean to the visible side:
 * unknown state counts as seen, and a single open pixel row or column means not covered.
 */
#include "lib/window_sight.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using namespace morvane::sight;

struct SightCase {
  const char *what;
  WindowState state;
  bool seen;
};

// GoogleTest finds this by argument-dependent lookup and prints the description in place of the
// struct's raw bytes, so it has to stay in the namespace of SightCase.
void PrintTo(const SightCase &c, std::ostream *os) { *os << c.what; }

class WindowSight : public testing::TestWithParam<SightCase> {};

TEST_P(WindowSight, StateGivesWhetherSeen) {
  const SightCase &c = GetParam();
  EXPECT_EQ(seen(c.state), c.seen) << c.what;
}

// Leaves both workspace fields at their defaults, which the first table row expects to count as
// seen, so a flag set here is what decides the result.
WindowState with(bool minimised, bool suspended, bool covered) {
  WindowState s;
  s.minimised = minimised;
  s.suspended = suspended;
  s.covered = covered;
  return s;
}

// Leaves the three flags at their defaults. An empty optional stands for a workspace that is not
// known.
WindowState on(std::optional<std::uint32_t> workspace, std::optional<std::uint32_t> shown) {
  WindowState s;
  s.workspace = workspace;
  s.shown_workspace = shown;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Sight, WindowSight,
    testing::Values(SightCase{"nothing known: seen", WindowState{}, true},
                    SightCase{"minimised: unseen", with(true, false, false), false},
                    SightCase{"suspended by the desktop: unseen", with(false, true, false), false},
                    SightCase{"fully covered: unseen", with(false, false, true), false},
                    // Workspaces: only a known other one hides the window.
                    SightCase{"on the workspace shown: seen", on(2, 2), true},
                    SightCase{"on another workspace: unseen", on(1, 2), false},
                    SightCase{"on every workspace: seen", on(every_workspace, 3), true},
                    SightCase{"window's workspace unknown: seen", on(std::nullopt, 2), true},
                    SightCase{"workspace shown unknown: seen", on(1, std::nullopt), true}));

// Whether the windows above cover the window's box (x, y, width, height).
struct CoverCase {
  const char *what;
  Box window;
  std::vector<Box> above;
  bool covered;
};

void PrintTo(const CoverCase &c, std::ostream *os) { *os << c.what; }

class WindowCover : public testing::TestWithParam<CoverCase> {};

TEST_P(WindowCover, BoxesAboveGiveWhetherCovered) {
  const CoverCase &c = GetParam();
  EXPECT_EQ(covered(c.window, c.above), c.covered) << c.what;
}

// Spans x 100 to 900 and y 50 to 650, with the end edges exclusive. The boxes in the table are
// chosen around these four numbers.
constexpr Box win{100, 50, 800, 600};

// In the gap case only column 500 stays open, which is enough for false. The four quarters
// overlap, spanning x 90 to 510 and 480 to 910, so summing areas would not answer the question.
// The hole case leaves x 400 to 600 and y 250 to 450 open. In the overflow case the right edge
// would be 4294966000, beyond a 32-bit int, so edges need wider arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Sight, WindowCover,
    testing::Values(
        CoverCase{"nothing above", win, {}, false},
        CoverCase{"one window over all of it", win, {{0, 0, 1920, 1080}}, true},
        CoverCase{"exactly its box", win, {{100, 50, 800, 600}}, true},
        // One pixel row or column left uncovered at any side is seen.
        CoverCase{"a column left at the right", win, {{100, 50, 799, 600}}, false},
        CoverCase{"a column left at the left", win, {{101, 50, 799, 600}}, false},
        CoverCase{"a row left at the bottom", win, {{100, 50, 800, 599}}, false},
        CoverCase{"a row left at the top", win, {{100, 51, 800, 599}}, false},
        // Several windows together.
        CoverCase{"two halves side by side", win, {{0, 0, 500, 1080}, {500, 0, 1000, 1080}}, true},
        CoverCase{"two halves with a gap", win, {{0, 0, 500, 1080}, {501, 0, 1000, 1080}}, false},
        CoverCase{
            "four overlapping quarters",
            win,
            {{90, 40, 420, 320}, {480, 40, 430, 320}, {90, 340, 420, 320}, {480, 340, 430, 320}},
            true},
        CoverCase{
            "a hole in the middle of four",
            win,
            {{100, 50, 800, 200}, {100, 450, 800, 200}, {100, 250, 300, 200}, {600, 250, 300, 200}},
            false},
        CoverCase{"a small window inside it", win, {{300, 200, 50, 50}}, false},
        // Boxes with no area cover nothing; an empty window is not covered.
        CoverCase{"empty boxes above", win, {{0, 0, 0, 1080}, {0, 0, 1920, 0}}, false},
        CoverCase{"an empty window", Box{100, 50, 0, 600}, {{0, 0, 1920, 1080}}, false},
        // Negative positions (a window dragged partly off the screen) and
        // boxes near the ends of the int range.
        CoverCase{"a window partly off the screen",
                  Box{-300, -20, 800, 600},
                  {{-400, -100, 1000, 800}},
                  true},
        CoverCase{"huge boxes do not overflow", win, {{2147483000, 0, 2147483000, 1080}}, false},
        CoverCase{"far left, covered",
                  Box{-2147483000, 0, 800, 600},
                  {{-2147483100, -10, 1000, 700}},
                  true}));

} // namespace
