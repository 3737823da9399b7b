// Day numbers and the door's number text.
#include <gtest/gtest.h>

#include "auction/days.h"
#include "support/fakes.h"

namespace lotmara {
namespace {

// Both directions are checked against fixed Julian day numbers first, because an error shared by
// the two conversions would still pass the round trip below.
TEST(DayNumbers, DatesAndBack) {
  struct Case { int year, month, day; int64_t number; };
  // Century years are the edge: 2000 has a 29 February, 2100 has none, so 1 March 2100 is 2488129
  // - 2488069 = 60 days after 31 December 2099.
  for (Case c : {Case{1994, 1, 1, 2449354}, {2000, 1, 1, 2451545}, {2000, 2, 29, 2451604},
                 {2000, 3, 1, 2451605}, {1980, 1, 1, 2444240}, {1994, 3, 15, 2449427},
                 {2099, 12, 31, 2488069}, {2100, 3, 1, 2488129}, {1900, 3, 1, 2415080}}) {
    EXPECT_EQ(DayNumberOf(c.year, c.month, c.day), c.number) << c.year << "-" << c.month;
    EXPECT_EQ(DayNumberToDate(c.number), (CalendarDate{c.month, c.day, c.year})) << c.number;
  }
  // Every day of the clock's range round-trips and the days run on without gaps.
  int64_t first = DayNumberOf(1980, 1, 1);
  for (int64_t j = first; j <= DayNumberOf(2099, 12, 31); ++j) {
    CalendarDate d = DayNumberToDate(j);
    // ASSERT ends the test at the first bad day instead of reporting up to 43830 of them.
    ASSERT_EQ(DayNumberOf(d.year, d.month, d.day), j);
  }
}

class TodayTest : public testing::DoorTest {};

TEST_F(TodayTest, FollowsTheDoorsClock) {
  clock.Set(1994, 1, 1, 23, 59, 59);
  EXPECT_EQ(TodayDayNumber(), 2449354);
  // Carries 23:59:59 over midnight, so the day number must rise by one.
  clock.Advance(1000);
  EXPECT_EQ(TodayDayNumber(), 2449355);
}

TEST(NumberTextTest, BlankOrMinusThenDigits) {
  EXPECT_EQ(NumberText(3), " 3");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-7), "-7");
  EXPECT_EQ(NumberText(-32768), "-32768");
  EXPECT_EQ(NumberText(1994.0), " 1994");
  EXPECT_EQ(NumberText(-2449356.0), "-2449356");
  // Negative zero compares equal to zero, so it takes the blank, not the minus.
  EXPECT_EQ(NumberText(-0.0), " 0");
  EXPECT_EQ(NumberText(2.5), " 2.5");
}

}  // namespace
}  // namespace lotmara
