#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using morvane::Error;
using morvane::Result;

Result<int> half(int n) {
  if (n % 2 != 0)
    return Error{"Odd", std::to_string(n) + " is odd"};
  return n / 2;
}

Result<void> even(int n) {
  if (n % 2 != 0)
    return Error{"Odd", std::to_string(n) + " is odd"};
  return {};
}

TEST(Result, HoldsTheValueOrTheError) {
  struct Case {
    int n;
    bool ok;
    int value;
    const char *message;
  };
  for (const Case &c : {Case{4, true, 2, ""}, Case{0, true, 0, ""}, Case{3, false, 0, "3 is odd"},
                        Case{-1, false, 0, "-1 is odd"}}) {
    SCOPED_TRACE(c.n);
    const Result<int> result = half(c.n);
    const Result<void> done = even(c.n);
    EXPECT_EQ(result.ok(), c.ok);
    EXPECT_EQ(bool(result), c.ok);
    EXPECT_EQ(done.ok(), c.ok);
    EXPECT_EQ(bool(done), c.ok);
    if (c.ok) {
      EXPECT_EQ(result.value(), c.value);
      done.value(); // checked, and nothing to return
    } else {
      EXPECT_EQ(result.error().kind, "Odd");
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_EQ(done.error().message, c.message);
    }
  }
}

TEST(Result, MovesAMoveOnlyValueOut) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
  ASSERT_TRUE(made);
  std::unique_ptr<int> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);

  Result<std::unique_ptr<int>> failed = Error{"None", "nothing made"};
  EXPECT_FALSE(failed);
  EXPECT_EQ(std::move(failed).error().message, "nothing made");
}

TEST(Result, CarriesAnErrorTypeOfItsOwn) {
  struct StageError {
    int stage;
    Error error;
  };
  Result<std::string, StageError> failed = StageError{2, Error{"Setup", "no window"}};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, 2);
  EXPECT_EQ(failed.error().error.debug(), "Setup(\"no window\")");
}

TEST(Result, ErrorDebugFormEscapesTheMessage) {
  EXPECT_EQ((Error{"Io", "a \"b\"\n"}).debug(), "Io(\"a \\\"b\\\"\\n\")");
}

// Reading what a result does not hold ends the process with a report, in
// release builds too.
TEST(ResultDeathTest, CheckedAccessAbortsWithAReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)half(3).value(), "value\\(\\) called on a result that holds an error\n"
                                      "  the error it holds: Odd\\(\"3 is odd\"\\)");
  EXPECT_DEATH((void)half(4).error(), "error\\(\\) called on a result that holds a value");
  EXPECT_DEATH(even(3).value(), "value\\(\\) called on a result that holds an error");
  EXPECT_DEATH((void)even(4).error(), "error\\(\\) called on a result that holds no error");
}

} // namespace
