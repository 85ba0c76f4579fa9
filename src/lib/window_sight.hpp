// Whether anyone can see a window. A window that is minimised, fully covered
// by other windows, on a workspace other than the one shown, or suspended by
// the desktop is unseen: its page is then told it is hidden, as a browser
// tells a page in a tab nobody sees, and the engine stops the page's
// animation frames, so the window costs next to nothing while it stays
// unseen.
//
// This is the decision only: the GTK side gathers what the toolkit and the
// display report about the window and hides or shows the page accordingly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace morvane::sight {

// The workspace number of a window that shows on every workspace.
inline constexpr std::uint32_t every_workspace = 0xFFFFFFFFu;

struct WindowState {
  bool minimised = false;
  // The desktop says nothing of the window can be seen (the toolkit's
  // "suspended" state, where it has one).
  bool suspended = false;
  // Other windows cover every point of it (see `covered` below).
  bool covered = false;
  // The window's workspace and the one the desktop shows, where the desktop
  // says; either missing means the window is taken to be on the one shown.
  std::optional<std::uint32_t> workspace;
  std::optional<std::uint32_t> shown_workspace;
};

// Whether any part of the window can be seen. A partly covered window is
// seen; so is one about which nothing is known.
bool seen(const WindowState &state);

// A rectangle on the screen, in the display's pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// Whether the windows `above` one together cover every point of its `window`
// box. Edges that only touch cover nothing; an empty window box is never
// covered (nothing is known of it).
bool covered(const Box &window, std::span<const Box> above);

} // namespace morvane::sight
