// The hand-over from a window's first page to the CRM server in a web view
// made ready for it while the first page waits.
//
// The first page is the shell's own, served on the app-local origin; the CRM
// runs in a web process of its own site. A backend whose engine starts that
// process only when the navigation leaves the first page (and then keeps a
// spare one ready for the rest of the run) can instead load the CRM in a
// second view whose process it started during the first page's wait, and
// show that view in place of the first once the CRM's page commits. The
// pages keep their separate processes; the decision below says which
// navigations go that way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::handover {

// Whether a navigation of the first view goes to the prepared view: the view
// shows a page of the app-local origin (`current`), the page's top frame
// announced a navigation to exactly `target` (`announced`; frames announce
// nothing, so a frame's navigation never matches), the target is served over
// http or https, and the window's navigation filter `allows` it. Anything
// else stays in the first view, where the filter applies as always.
bool goes_to_prepared_view(std::string_view current, std::string_view target,
                           std::string_view announced,
                           const std::function<bool(std::string_view)> &allows);

// The page loaded ahead. While the first page waits (its fixed wait, then its
// probe of the server), the prepared view loads the address the page's own
// script will hand over to, hidden: when the page hands over, what is already
// loaded is shown. The page's logic is untouched: it still decides when, and
// whether, the hand-over comes.
//
// The address to load ahead, or nothing: the first page is an app-local one
// (`current`), its script names the address it will hand over to (`named`),
// the system reports a network (`online`; without one the page shows its
// offline notice and makes no request, and neither does the shell), the
// address is served over http or https and the window's filter `allows` it.
std::optional<std::string> preload_target(std::string_view current, std::string_view named,
                                          bool online,
                                          const std::function<bool(std::string_view)> &allows);

// Where the load ahead stands.
enum class Preload {
  None,      // nothing loaded ahead (or it was thrown away)
  Loading,   // asked for; no document yet
  Committed, // its document is in the hidden view
};

// What the hand-over does when the first page goes to `target` (the engine's
// form of the address), the load ahead having been asked for `preloaded`.
enum class AtHandover {
  ShowNow,      // the page loaded ahead takes the window at once
  ShowOnCommit, // it is still loading: it takes the window when it commits
  LoadAfresh,   // nothing usable ahead: the target loads as it would without
};
AtHandover at_handover(Preload state, std::string_view preloaded, std::string_view target);

// When the prepared view may take the window once the first page has handed
// over. Until then the first page stays on screen (its spinner turning) and
// the prepared view lies beneath it, drawing: a view that took the window at
// its commit would show nothing until its page first drew, which for a large
// page is seconds of a blank window.
struct Reveal {
  bool committed; // the page's document has committed
  bool drawn;     // since it could be seen, it drew its first content, or a
                  // frame after its load ended (a page with nothing contentful)
  bool timed_out; // paint_wait_ms have passed since it committed or was
                  // mapped beneath the first page, whichever came later
  bool login;     // the server asks for a name and password: the engine's
                  // log-in dialog is inside the view, and must be seen
};
// How long the first page stays for a page that has committed but not drawn.
inline constexpr unsigned paint_wait_ms = 3000;
bool may_take_window(const Reveal &state);

// Why a load ahead is thrown away before the first page hands over: its view
// is replaced by a fresh one, and the hand-over, if it comes, loads afresh,
// where recovery's pages answer failures as they would without it.
enum class Discard {
  LoadFailed,   // the load failed or was cancelled (recovery's page is not shown hidden)
  NetworkGone,  // loaded, then the system reports no network: the page goes offline
  ProcessEnded, // its web process ended
};
std::string_view describe(Discard why);

// What a page loaded ahead may do while it is not shown. Nothing it asks for
// reaches the user before the page is shown, except a server's request for
// a name and password: the engine's log-in dialog belongs to the load itself,
// and the view takes the window at once so the user can answer it.
//
// The kinds of request a page can make without a user's gesture (the engine
// gives a file chooser, full screen and a new window only to a gesture,
// which a hidden page never has):
enum class HiddenAsk {
  Permission,     // a permission request: the prompt over the page
  ScriptDialog,   // alert, confirm, prompt
  Download,       // a download: its row in the panel, its file in the Downloads folder
  Notification,   // a desktop notification
  Print,          // window.print(): the print dialog
  Authentication, // the server's request for a name and password: the log-in dialog
};
enum class HiddenAnswer {
  WaitsUntilShown, // held, and shown when the page is
  TakesTheWindow,  // the view is shown at once
};
HiddenAnswer while_hidden(HiddenAsk ask);

} // namespace morvane::handover
