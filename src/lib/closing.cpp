#include "lib/closing.hpp"

#include "base/i18n.hpp"
#include "lib/language.hpp"

namespace morvane::closing {

Step next_step(Phase phase, Event event, bool page_can_answer) {
  switch (event) {
  case Event::CloseRequested:
    // A second close while the page is asked or the user is deciding changes
    // nothing: the time limit already bounds the first, and the confirmation
    // stays until it is answered.
    if (phase != Phase::Open)
      return {phase, Action::None};
    // A page with no web process to answer (ended, or not responding) has
    // nothing to save that the user could still get back.
    if (!page_can_answer)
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
  }
  return {phase, Action::None};
}

std::string confirm_heading() { return _("Leave this page?"); }

std::string confirm_message(std::string_view product) {
  return language::format(
      _("This page of %s has changes that may not be saved. If you leave, they are lost."),
      product);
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
  }
  return "?";
}

} // namespace morvane::closing
