#include "lib/closing.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace morvane::closing;

struct StepCase {
  const char *what;
  Phase phase;
  Event event;
  PageState page;
  Phase next;
  Action action;
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.what; }

class CloseSteps : public testing::TestWithParam<StepCase> {};

TEST_P(CloseSteps, EventInPhaseGivesStep) {
  const StepCase &c = GetParam();
  const Step step = next_step(c.phase, c.event, c.page);
  EXPECT_EQ(step.next, c.next) << c.what << ": got phase " << phase_name(step.next);
  EXPECT_EQ(step.action, c.action) << c.what;
}

constexpr PageState answers{true, false};
constexpr PageState silent{false, false};
// A dialog of the page waits for the user: its leave confirmation, an
// alert, a log-in, a chooser. A page held by its alert may not answer.
constexpr PageState dialog{true, true};
constexpr PageState dialog_silent{false, true};
// One of the shell's own pages.
constexpr PageState shell{true, false, true};

INSTANTIATE_TEST_SUITE_P(
    Closing, CloseSteps,
    testing::Values(
        // Closing asks the page first, unless there is no page to answer; the
        // shell's own pages are closed through the engine.
        StepCase{"close asks the page", Phase::Open, Event::CloseRequested, answers,
                 Phase::AskingPage, Action::AskPage},
        StepCase{"close with no answering page goes at once", Phase::Open, Event::CloseRequested,
                 silent, Phase::Open, Action::DestroyWindow},
        StepCase{"close of a page the user never used goes at once", Phase::Open,
                 Event::CloseRequested, PageState{true, false, false, false}, Phase::Open,
                 Action::DestroyWindow},
        StepCase{"close of the shell's own page goes through the engine", Phase::Open,
                 Event::CloseRequested, shell, Phase::AskingEngine, Action::AskEngine},
        // Closing again changes nothing while a close is under way.
        StepCase{"second close while asking", Phase::AskingPage, Event::CloseRequested, answers,
                 Phase::AskingPage, Action::None},
        StepCase{"second close while the engine is asked", Phase::AskingEngine,
                 Event::CloseRequested, shell, Phase::AskingEngine, Action::None},
        StepCase{"close while the user decides", Phase::Confirming, Event::CloseRequested, dialog,
                 Phase::Confirming, Action::FocusDialog},
        StepCase{"close while the user decides, page gone", Phase::Confirming,
                 Event::CloseRequested, dialog_silent, Phase::Confirming, Action::FocusDialog},
        StepCase{"close after the confirmation went unanswered asks again", Phase::Confirming,
                 Event::CloseRequested, answers, Phase::AskingPage, Action::AskPage},
        // A close while a dialog of the page is up never lets the engine
        // close the page unasked: the window and the dialog stay, and the
        // dialog gets the keyboard.
        StepCase{"close during a reload's leave confirmation", Phase::Open, Event::CloseRequested,
                 dialog, Phase::Open, Action::FocusDialog},
        StepCase{"close with an alert holding the page", Phase::Open, Event::CloseRequested,
                 dialog_silent, Phase::Open, Action::FocusDialog},
        StepCase{"close with a dialog up while the page is asked", Phase::AskingPage,
                 Event::CloseRequested, dialog, Phase::AskingPage, Action::FocusDialog},
        // The page's answer: the window goes, or the user is asked; a dialog
        // that came up meanwhile is answered first.
        StepCase{"page lets go", Phase::AskingPage, Event::PageLetsGo, answers, Phase::Open,
                 Action::DestroyWindow},
        StepCase{"page wants to stay", Phase::AskingPage, Event::PageWantsToStay, answers,
                 Phase::Confirming, Action::ShowConfirmation},
        StepCase{"page lets go but an alert came up", Phase::AskingPage, Event::PageLetsGo, dialog,
                 Phase::Open, Action::FocusDialog},
        StepCase{"page wants to stay but an alert came up", Phase::AskingPage,
                 Event::PageWantsToStay, dialog, Phase::Open, Action::FocusDialog},
        StepCase{"an answer after the close ended", Phase::Open, Event::PageLetsGo, answers,
                 Phase::Open, Action::None},
        StepCase{"an answer while the user decides", Phase::Confirming, Event::PageLetsGo, dialog,
                 Phase::Confirming, Action::None},
        // The engine's "close" ends only a close the engine was asked for: a
        // page's own window.close() closes no window the user did not close,
        // and does not cut short the shell's question.
        StepCase{"engine closes the shell's page", Phase::AskingEngine, Event::PageClosed, shell,
                 Phase::Open, Action::DestroyWindow},
        StepCase{"engine closes the page after Leave", Phase::EngineConfirms, Event::PageClosed,
                 shell, Phase::Open, Action::DestroyWindow},
        StepCase{"page's own window.close() closes nothing", Phase::Open, Event::PageClosed,
                 answers, Phase::Open, Action::None},
        StepCase{"engine's close while the page is asked", Phase::AskingPage, Event::PageClosed,
                 answers, Phase::AskingPage, Action::None},
        StepCase{"engine's close while the user decides", Phase::Confirming, Event::PageClosed,
                 dialog, Phase::Confirming, Action::None},
        // The engine's confirmation stops the time limit for a close it was
        // asked for; for a reload or navigation it leaves the window as it is.
        StepCase{"engine's confirmation for the close", Phase::AskingEngine, Event::ConfirmShown,
                 shell, Phase::EngineConfirms, Action::None},
        StepCase{"confirmation for a reload", Phase::Open, Event::ConfirmShown, answers,
                 Phase::Open, Action::None},
        StepCase{"engine's confirmation while the page is asked", Phase::AskingPage,
                 Event::ConfirmShown, dialog, Phase::AskingPage, Action::None},
        StepCase{"Stay keeps the window", Phase::Confirming, Event::UserStayed, answers,
                 Phase::Open, Action::None},
        StepCase{"Stay on the engine's confirmation", Phase::EngineConfirms, Event::UserStayed,
                 shell, Phase::Open, Action::None},
        StepCase{"Stay on a reload's confirmation", Phase::Open, Event::UserStayed, answers,
                 Phase::Open, Action::None},
        StepCase{"Leave closes the window", Phase::Confirming, Event::UserLeft, answers,
                 Phase::Open, Action::DestroyWindow},
        StepCase{"Leave on the engine's confirmation waits for the engine, timed",
                 Phase::EngineConfirms, Event::UserLeft, shell, Phase::AskingEngine, Action::None},
        StepCase{"Leave on a reload's confirmation", Phase::Open, Event::UserLeft, answers,
                 Phase::Open, Action::None},
        // A page that does not answer does not keep the window.
        StepCase{"page does not answer in time", Phase::AskingPage, Event::AnswerOverdue, answers,
                 Phase::Open, Action::DestroyWindow},
        StepCase{"engine does not close in time", Phase::AskingEngine, Event::AnswerOverdue, shell,
                 Phase::Open, Action::DestroyWindow},
        StepCase{"the time does not run while the user decides", Phase::Confirming,
                 Event::AnswerOverdue, answers, Phase::Confirming, Action::None},
        StepCase{"nor on the engine's confirmation", Phase::EngineConfirms, Event::AnswerOverdue,
                 shell, Phase::EngineConfirms, Action::None},
        StepCase{"a late timer after Stay", Phase::Open, Event::AnswerOverdue, answers, Phase::Open,
                 Action::None},
        // The page's process ends: a close it was being asked about goes on;
        // its confirmation goes with it, unanswered, and the window stays
        // (the next close finds no page to ask).
        StepCase{"page ends while asked", Phase::AskingPage, Event::PageEnded, silent, Phase::Open,
                 Action::DestroyWindow},
        StepCase{"page ends while the engine is asked", Phase::AskingEngine, Event::PageEnded,
                 silent, Phase::Open, Action::DestroyWindow},
        StepCase{"page ends while the user decides", Phase::Confirming, Event::PageEnded, silent,
                 Phase::Open, Action::None},
        StepCase{"page ends with nothing under way", Phase::Open, Event::PageEnded, silent,
                 Phase::Open, Action::None}));

TEST(CloseSteps, TimeRunsOnlyWhileAnAnswerIsAwaited) {
  const struct {
    Phase phase;
    bool runs;
  } cases[] = {{Phase::Open, false},
               {Phase::AskingPage, true},
               {Phase::Confirming, false},
               {Phase::AskingEngine, true},
               {Phase::EngineConfirms, false}};
  for (const auto &c : cases)
    EXPECT_EQ(times_out(c.phase), c.runs) << phase_name(c.phase);
}

// Whole closes, event by event, as the window goes through them.
struct Story {
  const char *what;
  std::vector<Event> events;
  bool destroyed;
  Phase last;
  PageState page = answers;
};

class CloseStories : public testing::TestWithParam<Story> {};
void PrintTo(const Story &s, std::ostream *os) { *os << s.what; }

TEST_P(CloseStories, WindowGoesOnlyWhenItShould) {
  const Story &s = GetParam();
  Phase phase = Phase::Open;
  bool destroyed = false;
  for (Event event : s.events) {
    ASSERT_FALSE(destroyed) << s.what << ": an event after the window went";
    const Step step = next_step(phase, event, s.page);
    destroyed = step.action == Action::DestroyWindow;
    phase = step.next;
  }
  EXPECT_EQ(destroyed, s.destroyed) << s.what;
  EXPECT_EQ(phase, s.last) << s.what << ": ends in " << phase_name(phase);
}

INSTANTIATE_TEST_SUITE_P(
    Closing, CloseStories,
    testing::Values(
        Story{"clean page", {Event::CloseRequested, Event::PageLetsGo}, true, Phase::Open},
        Story{"Stay, then close again and Leave",
              {Event::CloseRequested, Event::PageWantsToStay, Event::UserStayed,
               Event::CloseRequested, Event::PageWantsToStay, Event::UserLeft},
              true,
              Phase::Open},
        Story{"Stay, and the old timer fires late",
              {Event::CloseRequested, Event::PageWantsToStay, Event::UserStayed,
               Event::AnswerOverdue},
              false,
              Phase::Open},
        // The engine's "close" (a page's window.close(), or the engine's own
        // clock) does not end the question put to a busy page.
        Story{"the engine's close while a busy page is asked",
              {Event::CloseRequested, Event::PageClosed, Event::PageWantsToStay},
              false,
              Phase::Confirming},
        Story{"handler that never returns",
              {Event::CloseRequested, Event::AnswerOverdue},
              true,
              Phase::Open},
        Story{"the shell's page closes through the engine",
              {Event::CloseRequested, Event::PageClosed},
              true,
              Phase::Open,
              shell},
        Story{"Leave on the engine's confirmation but the page never closes",
              {Event::CloseRequested, Event::ConfirmShown, Event::UserLeft, Event::AnswerOverdue},
              true,
              Phase::Open,
              shell},
        // F5 on a page with unsaved text brought its leave confirmation (or
        // the page shows an alert); the user then closes the window, again
        // and again: nothing goes until the dialog is answered.
        Story{"closes while a reload's confirmation is up",
              {Event::ConfirmShown, Event::CloseRequested, Event::CloseRequested,
               Event::AnswerOverdue},
              false,
              Phase::Open,
              dialog},
        Story{"the page ends under its confirmation, then a close",
              {Event::CloseRequested, Event::PageWantsToStay, Event::PageEnded,
               Event::CloseRequested},
              false,
              Phase::AskingPage},
        Story{"closes while an alert holds the page",
              {Event::CloseRequested, Event::AnswerOverdue, Event::PageClosed},
              false,
              Phase::Open,
              dialog_silent}));

// Only the app-local scheme is the shell's own; a page of any other scheme
// is asked by the shell.
TEST(CloseSteps, ShellPagesAreTheAppLocalScheme) {
  const struct {
    const char *uri;
    bool shell;
  } cases[] = {{"morvane://localhost/", true},
               {"MORVANE://localhost/settings", true},
               {"https://crm.example.com/", false},
               {"http://127.0.0.1:8080/note", false},
               {"morvanex://localhost/", false},
               {"about:blank", false},
               {"", false},
               {"morvane", false}};
  for (const auto &c : cases)
    EXPECT_EQ(is_shell_page(c.uri), c.shell) << c.uri;
}

// A screen reader reads the buttons by their words alone, never the
// mnemonic's underscore.
TEST(CloseConfirmation, ButtonNamesHaveNoMnemonic) {
  const struct {
    const char *label, *name;
  } cases[] = {{"_Stay", "Stay"}, {"_Leave", "Leave"}, {"Sta_y", "Stay"},
               {"a__b", "a_b"},   {"_", ""},           {"no mnemonic", "no mnemonic"},
               {"_Über", "Über"}, {"x__", "x_"}};
  for (const auto &c : cases)
    EXPECT_EQ(without_mnemonic(c.label), c.name) << c.label;
  for (const ButtonText &b : {stay_button(), leave_button()}) {
    EXPECT_EQ(b.name, without_mnemonic(b.mnemonic));
    EXPECT_NE(b.mnemonic.find('_'), std::string::npos) << b.mnemonic << " has a mnemonic";
    EXPECT_EQ(b.name.find('_'), std::string::npos) << b.name;
  }
  EXPECT_EQ(stay_button().name, "Stay");
  EXPECT_EQ(leave_button().name, "Leave");
}

TEST(CloseConfirmation, NamesTheProductAndAsksToLeave) {
  const std::string message = confirm_message("Morvane CRM");
  EXPECT_NE(message.find("Morvane CRM"), std::string::npos) << message;
  EXPECT_NE(confirm_heading().find("Leave"), std::string::npos) << confirm_heading();
}

// The user waits for the window to go no longer than a few seconds, and a
// page that is merely slow gets a fair chance to answer.
TEST(CloseConfirmation, PageAnswerLimitIsAFewSeconds) {
  EXPECT_GE(page_answer_limit, std::chrono::seconds(2));
  EXPECT_LE(page_answer_limit, std::chrono::seconds(10));
}

} // namespace
