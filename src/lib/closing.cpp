#include "lib/closing.hpp"

#include "base/i18n.hpp"
#include "lib/language.hpp"

#include <utility>

namespace morvane::closing {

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
    // A second close while the page is asked changes nothing: the time limit
    // already bounds the first.
    if (phase != Phase::Open)
      return {phase, Action::None};
    // A page with no web process to answer (ended, or not responding) has
    // nothing to save that the user could still get back.
    if (!page.can_answer)
      return {Phase::Open, Action::DestroyWindow};
    return {Phase::AskingPage, Action::AskPage};
  case Event::PageClosed:
    // The engine also reports a page's own window.close(); that closes no
    // window the user did not close.
    if (phase == Phase::Open)
      return {Phase::Open, Action::None};
    return {Phase::Open, Action::DestroyWindow};
  case Event::ConfirmShown:
    // The same confirmation comes when the page is reloaded or navigates
    // away; only a close's confirmation stops the time.
    if (phase == Phase::AskingPage)
      return {Phase::Confirming, Action::None};
    return {phase, Action::None};
  case Event::UserStayed:
    if (phase == Phase::Confirming)
      return {Phase::Open, Action::None};
    return {phase, Action::None};
  case Event::UserLeft:
    // The engine closes the page after Leave; should that not come, the time
    // limit runs again so the window still goes.
    if (phase == Phase::Confirming)
      return {Phase::AskingPage, Action::None};
    return {phase, Action::None};
  case Event::AnswerOverdue:
    if (phase == Phase::AskingPage)
      return {Phase::Open, Action::DestroyWindow};
    return {phase, Action::None};
  case Event::PageEnded:
    // The page cannot answer any more: a close it was asked about goes on.
    // Its confirmation went with it before the user answered: the window
    // stays with what the shell shows for the ended page, and the next close
    // finds no page to ask.
    if (phase == Phase::AskingPage)
      return {Phase::Open, Action::DestroyWindow};
    return {Phase::Open, Action::None};
  }
  return {phase, Action::None};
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
  }
  return "?";
}

std::string_view event_name(Event event) {
  switch (event) {
  case Event::CloseRequested:
    return "close requested";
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
