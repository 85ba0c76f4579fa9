#include "lib/closing.hpp"

#include "base/i18n.hpp"
#include "lib/language.hpp"
#include "lib/navigation.hpp"

#include <cctype>

#include <utility>

namespace morvane::closing {

bool times_out(Phase phase) { return phase == Phase::AskingPage || phase == Phase::AskingEngine; }

Step next_step(Phase phase, Event event, PageState page) {
  switch (event) {
  case Event::CloseRequested:
    // A dialog of the page waits for the user (the leave confirmation of a
    // reload or of this close, an alert, a log-in, a chooser): the engine
    // would let such a page go without asking it, so the window stays and
    // the user answers the dialog first. This comes before the page's
    // process: a page that does not answer because its alert holds it has
    // its text still there.
    if (page.dialog_up)
      return {phase, Action::FocusDialog};
    // A confirmation that went unanswered (its view left the window) ends
    // the close it was for: this one starts afresh.
    if (phase == Phase::Confirming || phase == Phase::EngineConfirms)
      phase = Phase::Open;
    // A second close while the page is asked changes nothing: the time limit
    // already bounds the first.
    if (phase != Phase::Open)
      return {phase, Action::None};
    // A page with no web process to answer (ended, or not responding) has
    // nothing to save that the user could still get back.
    if (!page.can_answer)
      return {Phase::Open, Action::DestroyWindow};
    if (page.shell_page)
      return {Phase::AskingEngine, Action::AskEngine};
    if (!page.used)
      return {Phase::Open, Action::DestroyWindow};
    return {Phase::AskingPage, Action::AskPage};
  case Event::PageLetsGo:
  case Event::PageWantsToStay:
    // Only the answer to this close counts; a dialog that came up while the
    // page was asked is answered first.
    if (phase != Phase::AskingPage)
      return {phase, Action::None};
    if (page.dialog_up)
      return {Phase::Open, Action::FocusDialog};
    if (event == Event::PageLetsGo)
      return {Phase::Open, Action::DestroyWindow};
    return {Phase::Confirming, Action::ShowConfirmation};
  case Event::PageClosed:
    // The engine reports a close it was asked for, and also a page's own
    // window.close(), which closes no window the user did not close.
    if (phase == Phase::AskingEngine || phase == Phase::EngineConfirms)
      return {Phase::Open, Action::DestroyWindow};
    return {phase, Action::None};
  case Event::ConfirmShown:
    // The engine's confirmation also comes when the page is reloaded or
    // navigates away; only the one for a close it was asked for stops the
    // time.
    if (phase == Phase::AskingEngine)
      return {Phase::EngineConfirms, Action::None};
    return {phase, Action::None};
  case Event::UserStayed:
    if (phase == Phase::Confirming || phase == Phase::EngineConfirms)
      return {Phase::Open, Action::None};
    return {phase, Action::None};
  case Event::UserLeft:
    // Leave on the shell's own confirmation closes the window. After Leave
    // on the engine's, the engine closes the page; should that not come, the
    // time limit runs again so the window still goes.
    if (phase == Phase::Confirming)
      return {Phase::Open, Action::DestroyWindow};
    if (phase == Phase::EngineConfirms)
      return {Phase::AskingEngine, Action::None};
    return {phase, Action::None};
  case Event::AnswerOverdue:
    if (times_out(phase))
      return {Phase::Open, Action::DestroyWindow};
    return {phase, Action::None};
  case Event::PageEnded:
    // The page cannot answer any more: a close it was asked about goes on.
    // Its confirmation went with it before the user answered: the window
    // stays with what the shell shows for the ended page, and the next close
    // finds no page to ask.
    if (times_out(phase))
      return {Phase::Open, Action::DestroyWindow};
    return {Phase::Open, Action::None};
  }
  return {phase, Action::None};
}

bool is_shell_page(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon != app_scheme.size())
    return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != app_scheme[i])
      return false;
  return true;
}

// Runs as an expression; its value is the answer. Each frame's handlers run
// in that frame's own event, as a closing page's would; a frame of another
// origin cannot be reached from the page and is skipped. The handler's
// returned string (onbeforeunload) becomes the event's returnValue, as the
// engine counts it.
std::string_view ask_page_script() {
  return R"((function () {
  function wantsToStay(win) {
    var doc;
    try { doc = win.document; } catch (e) { return false; }
    if (!doc) return false;
    var event = doc.createEvent('BeforeUnloadEvent');
    event.initEvent('beforeunload', false, true);
    win.dispatchEvent(event);
    var stay = event.defaultPrevented ||
               (typeof event.returnValue === 'string' && event.returnValue !== '');
    for (var i = 0; i < win.frames.length; ++i)
      if (wantsToStay(win.frames[i])) stay = true;
    return stay;
  }
  return wantsToStay(window);
})())";
}

std::string confirm_heading() { return _("Leave this page?"); }

std::string confirm_message(std::string_view product) {
  return language::format(
      _("This page of %s has changes that may not be saved. If you leave, they are lost."),
      product);
}

std::string without_mnemonic(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      if (i + 1 < label.size() && label[i + 1] == '_')
        out += '_', ++i;
      continue;
    }
    out += label[i];
  }
  return out;
}

ButtonText stay_button() {
  std::string mnemonic = _("_Stay");
  std::string name = without_mnemonic(mnemonic);
  return {std::move(mnemonic), std::move(name)};
}

ButtonText leave_button() {
  std::string mnemonic = _("_Leave");
  std::string name = without_mnemonic(mnemonic);
  return {std::move(mnemonic), std::move(name)};
}

std::string_view phase_name(Phase phase) {
  switch (phase) {
  case Phase::Open:
    return "open";
  case Phase::AskingPage:
    return "asking the page";
  case Phase::Confirming:
    return "confirming";
  case Phase::AskingEngine:
    return "asking the engine";
  case Phase::EngineConfirms:
    return "the engine confirming";
  }
  return "?";
}

std::string_view event_name(Event event) {
  switch (event) {
  case Event::CloseRequested:
    return "close requested";
  case Event::PageLetsGo:
    return "page lets go";
  case Event::PageWantsToStay:
    return "page wants to stay";
  case Event::PageClosed:
    return "page closed";
  case Event::ConfirmShown:
    return "confirmation shown";
  case Event::UserStayed:
    return "user stayed";
  case Event::UserLeft:
    return "user left";
  case Event::AnswerOverdue:
    return "answer overdue";
  case Event::PageEnded:
    return "page ended";
  }
  return "?";
}

} // namespace morvane::closing
