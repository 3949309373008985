// Monotonic deadlines: none, passed, and the poll wait that rounds up.
#include <gtest/gtest.h>

#include "zudeadline.h"

namespace {

// Zero stands for no deadline, and a zero or negative timeout yields it. The wait is then -1,
// which poll takes as waiting without limit.
TEST(DeadlineTest, NoneNeverPassesAndWaitsWithoutLimit) {
  EXPECT_EQ(zuDeadlineAfter(0), 0);
  EXPECT_EQ(zuDeadlineAfterMs(0), 0);
  EXPECT_EQ(zuDeadlineAfterMs(-5), 0);
  EXPECT_FALSE(zuDeadlinePassed(0));
  EXPECT_EQ(zuDeadlinePollMs(0), -1);
}

TEST(DeadlineTest, PollWaitIsWhatIsLeftAndNeverZeroWhileTimeRemains) {
  const int64_t now = zuMonotonicMs();
  struct Case {
    int64_t deadline;
    // The clock moves on between reading now and each call, so a wait is checked as a range: 1500
    // ms ahead may already read as little as 1000.
    int atLeast, atMost;
    bool passed;
  } cases[] = {
      {now - 1000, 0, 0, true},
      {now - 1, 0, 0, true},
      {now + 200, 1, 200, false},
      {now + 1500, 1000, 1500, false},
      {now + (int64_t{1} << 40), 0x7FFFFFFF, 0x7FFFFFFF, false},  // cut to what poll takes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deadline - now);
    int wait = zuDeadlinePollMs(c.deadline);
    EXPECT_GE(wait, c.atLeast);
    EXPECT_LE(wait, c.atMost);
    EXPECT_EQ(zuDeadlinePassed(c.deadline), c.passed);
  }
  // Two seconds are 2000 ms, counted from a moment no earlier than now; the upper bound leaves a
  // second for a slow machine.
  const int64_t later = zuDeadlineAfter(2);
  EXPECT_GE(later - now, 2000);
  EXPECT_LT(later - now, 3000);
}

TEST(DeadlineTest, EarlierTreatsNoneAsLatest) {
  EXPECT_EQ(zuDeadlineEarlier(0, 0), 0);
  EXPECT_EQ(zuDeadlineEarlier(0, 7), 7);
  EXPECT_EQ(zuDeadlineEarlier(7, 0), 7);
  EXPECT_EQ(zuDeadlineEarlier(5, 7), 5);
  EXPECT_EQ(zuDeadlineEarlier(7, 5), 5);
}

}  // namespace
