// Closing a window whose page may hold unsaved work. Closing (the title-bar
// button, Alt+F4, the window manager) first asks the shown page, as a browser
// does when a tab closes: the page's beforeunload handlers run, and a page
// that wants to stay gets a "leave this page?" confirmation. The shell asks
// the page itself and waits for its answer: the engine's own close gives a
// page only a fraction of a second before closing it unasked, which a busy
// page easily misses. The window goes when the page lets it, when the user
// chooses Leave, or when the page has not answered within a time limit (a
// handler that never returns must not keep the window open). The shell's own
// pages are closed through the engine as before. While the page already
// shows a dialog (its own leave confirmation for a reload, an alert, a
// log-in, a file chooser, the print dialog), a close request leaves the
// window and that dialog up and brings the keyboard to the dialog: the engine
// would close such a page at once, without asking it, and the user's unsaved
// work would go. A session ending closes the windows without asking anyone.
//
// This is the decision only: the GTK side feeds it the events and carries out
// its actions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace morvane::closing {

// How long the page has to answer a close before the window goes anyway. The
// time counts only while the page is asked: once the confirmation is shown,
// the user takes as long as they like.
inline constexpr std::chrono::milliseconds page_answer_limit{5000};

enum class Phase {
  Open,           // nothing is being closed
  AskingPage,     // the shell asked the page and has no answer yet (the time runs)
  Confirming,     // the page wants to stay: the user is asked by the shell's card
  AskingEngine,   // the engine was asked to close one of the shell's pages (the time runs)
  EngineConfirms, // the engine's confirmation for that close is shown
};

enum class Event {
  CloseRequested,  // the user or the window manager closes the window
  PageLetsGo,      // the page, asked by the shell, has nothing it wants to keep
  PageWantsToStay, // the page, asked by the shell, wants to stay
  PageClosed,      // the engine reports that the page let itself be closed
  ConfirmShown,    // the engine's "leave this page?" confirmation is shown
  UserStayed,      // the user answered Stay
  UserLeft,        // the user answered Leave
  AnswerOverdue,   // the page did not answer within page_answer_limit
  PageEnded,       // the page's web process ended (its confirmation goes with it)
};

enum class Action {
  None,
  AskPage,          // ask the page (its beforeunload) and start the time limit
  AskEngine,        // have the engine close the page, asking it, with the time limit
  ShowConfirmation, // show the shell's leave confirmation for this close
  DestroyWindow,    // the window goes now
  FocusDialog,      // the window stays; the page's open dialog gets the keyboard
};

struct Step {
  Phase next;
  Action action;
};

// What the window knows of its page when an event comes.
struct PageState {
  // The page has a web process that answers (the engine's word); a page that
  // cannot answer is not asked.
  bool can_answer = true;
  // A dialog of the page is up and waits for the user: the leave
  // confirmation, an alert, confirm or prompt, the HTTP log-in, a file
  // chooser or the print dialog.
  bool dialog_up = false;
  // The page is one of the shell's own (the app-local origin): the engine
  // closes it, as it has no work of the user's to keep.
  bool shell_page = false;
  // The user has clicked, touched or typed in the page since it loaded. As
  // in a browser, a page the user has never used is not asked: it cannot
  // hold anything the user would lose.
  bool used = true;
};

// Whether `uri` is one of the shell's own pages (the app-local scheme).
bool is_shell_page(std::string_view uri);

// The script the shell runs in the page's main world to ask it whether it
// may go. It fires beforeunload at the page and at the frames it can reach
// (those of its own origin; another origin's frames are closed to it) and
// gives true when one of them wants to stay: a handler called
// preventDefault(), set returnValue, or (onbeforeunload) returned a string.
// (Whether the user has used the page is the shell's to know, PageState:
// a script run by the shell counts as the user's gesture in the page.)
std::string_view ask_page_script();

// What happens on `event` in `phase`. The time limit runs exactly while the
// phase is AskingPage or AskingEngine (times_out()).
Step next_step(Phase phase, Event event, PageState page);
bool times_out(Phase phase);

// The confirmation's heading and message, naming the product.
std::string confirm_heading();
std::string confirm_message(std::string_view product);

// A button of the confirmation: its label with the mnemonic ("_Stay") and
// the name a screen reader reads ("Stay"), both in the user's language.
struct ButtonText {
  std::string mnemonic;
  std::string name;
};
ButtonText stay_button();
ButtonText leave_button();

// `label` as read aloud: the mnemonic's underscore taken out, a doubled one
// ("__", a literal underscore) kept as one.
std::string without_mnemonic(std::string_view label);

std::string_view phase_name(Phase phase);
std::string_view event_name(Event event);

} // namespace morvane::closing
