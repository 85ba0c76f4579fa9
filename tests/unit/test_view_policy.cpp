// The order in which a view's features are asked about the engine's policy
// requests and failed loads, pinned by what it must give: for each question,
// which features would claim it, which one answers it, and which are asked.
#include "lib/view_policy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace morvane::view_policy {
namespace {

template <class T> struct Row {
  const char *question;
  std::set<T> would_claim;
  std::optional<T> answered_by;
  std::vector<T> asked;
};

template <class T> void check(const Row<T> &row, std::span<const T> order) {
  std::vector<T> asked;
  const auto answer = first_claim<T>(order, [&](T who) {
    asked.push_back(who);
    return row.would_claim.contains(who);
  });
  EXPECT_EQ(answer, row.answered_by) << row.question;
  EXPECT_EQ(asked, row.asked) << row.question;
}

using D = Decider;

TEST(ViewPolicy, DecideOrder) {
  const Row<D> rows[] = {
      {"an ordinary navigation: nobody claims it, the engine loads it",
       {},
       std::nullopt,
       {D::Recovery, D::NewWindows, D::Downloads, D::Handover}},
      {"Ctrl+click on a link to the CRM while the hand-over awaits it: refused as a new window, "
       "never handed over",
       {D::NewWindows, D::Handover},
       D::NewWindows,
       {D::Recovery, D::NewWindows}},
      {"a file answer: the recovery notes it first, then the downloads take it",
       {D::Downloads},
       D::Downloads,
       {D::Recovery, D::NewWindows, D::Downloads}},
      {"the reload of the recovery notice's own address: the recovery brings the page back, the "
       "hand-over never sees it",
       {D::Recovery, D::Handover},
       D::Recovery,
       {D::Recovery}},
      {"the splash page's announced navigation to the CRM: handed over, after everyone else "
       "declined",
       {D::Handover},
       D::Handover,
       {D::Recovery, D::NewWindows, D::Downloads, D::Handover}},
  };
  for (const auto &row : rows)
    check<D>(row, decide_order());
}

using F = FailureHandler;

TEST(ViewPolicy, FailureOrder) {
  const Row<F> rows[] = {
      {"a load refused by the navigation rules: the recovery sees it (its time limit ends) but "
       "shows nothing, the page stays",
       {F::NavigationRules},
       F::NavigationRules,
       {F::Handover, F::Recovery, F::NavigationRules}},
      {"the server cannot be reached: the recovery's page, nobody else asked",
       {F::Recovery},
       F::Recovery,
       {F::Handover, F::Recovery}},
      {"a page loaded ahead, hidden, fails before the hand-over: thrown away, no recovery page "
       "in the hidden view",
       {F::Handover, F::Recovery},
       F::Handover,
       {F::Handover}},
      {"another failure nobody answers: the engine's own error page",
       {},
       std::nullopt,
       {F::Handover, F::Recovery, F::NavigationRules}},
  };
  for (const auto &row : rows)
    check<F>(row, failure_order());
}

TEST(ViewPolicy, EveryFeatureIsAskedOnce) {
  std::set<std::string_view> names;
  for (D d : decide_order())
    EXPECT_TRUE(names.insert(name(d)).second) << name(d);
  EXPECT_EQ(names.size(), 4u);
  names.clear();
  for (F f : failure_order())
    EXPECT_TRUE(names.insert(name(f)).second) << name(f);
  EXPECT_EQ(names.size(), 3u);
}

} // namespace
} // namespace morvane::view_policy
