// The desktop's colour preference, followed while the program runs.
//
// GNOME (from 42 on) and KDE Plasma publish the user's light or dark choice
// only through the settings portal, which GTK 4.8 without libadwaita does not
// read. The engine takes the pages' prefers-color-scheme, and the toolkit the
// look of the shell's own widgets, from GTK's "gtk-application-prefer-dark-theme"
// setting; so the portal's answer, and every change it signals later, is
// written there. No preference, or no portal, leaves the setting to the user's
// own GTK settings, and gives them back after the desktop had made a choice.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace morvane::gtk {

class DesktopColorScheme {
public:
  // Asks the portal over `session_bus` (the application's own connection),
  // asynchronously; needs the toolkit initialised. Nothing here blocks.
  // Without a session bus (null) there is no portal to ask: the toolkit's own
  // settings apply, and the first answer counts as given.
  explicit DesktopColorScheme(GDBusConnection *session_bus);
  ~DesktopColorScheme();
  DesktopColorScheme(const DesktopColorScheme &) = delete;
  DesktopColorScheme &operator=(const DesktopColorScheme &) = delete;

  // Runs the main loop until the portal's first answer (or the news that
  // there is none) has been applied, for `bound_ms` at most. The first window
  // calls it before its first page, so that the page does not show in the
  // other scheme first; the question went out as the engine was set up, so
  // the answer is mostly there by then. A later answer is applied when it comes.
  void wait_for_first_answer(int bound_ms);
  static constexpr int first_page_wait_ms = 300;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace morvane::gtk
