/*
 * Converts Gregorian dates to day numbers and back in integer arithmetic, and formats numbers for
 * display. Both conversions count years from 1 March and share FloorDiv, so that values below zero
 * still round downwards.
 */
#include "auction/days.h"

#include <cmath>
#include <cstdio>

#include "system/host.h"
#include "system/numbers.h"

namespace lotmara {

// Integer division rounding towards minus infinity.
static int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Counts days in a year starting on 1 March, so the leap day falls last.
int64_t DayNumberOf(int year, int month, int day) {
  // January and February become months 10 and 11 of the year before: 1 January 2000 gives a = 1, y
  // = 6799, m = 10 and day number 2451545.
  int64_t a = (14 - month) / 12;
  int64_t y = static_cast<int64_t>(year) + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) -
         32045;
}

int32_t TodayDayNumber() {
  WallTime now = TheHost().clock->Now();
  return static_cast<int32_t>(DayNumberOf(now.year, now.month, now.day));
}

CalendarDate DayNumberToDate(int64_t dayNumber) {
  int64_t a = dayNumber + 32044;
  int64_t b = FloorDiv(4 * a + 3, 146097);
  int64_t c = a - FloorDiv(146097 * b, 4);
  int64_t d = FloorDiv(4 * c + 3, 1461);
  int64_t e = c - FloorDiv(1461 * d, 4);
  int64_t m = FloorDiv(5 * e + 2, 153);
  // Day number 2451545 arrives here with b = 67, d = 99, e = 306 and m = 10, giving 1 January
  // 2000.
  CalendarDate date;
  date.day = static_cast<int>(e - FloorDiv(153 * m + 2, 5) + 1);
  date.month = static_cast<int>(m + 3 - 12 * FloorDiv(m, 10));
  date.year = static_cast<int>(100 * b + d - 4800 + FloorDiv(m, 10));
  return date;
}

std::string NumberText(long long number) { return SignedNumber(number); }

std::string NumberText(double number) {
  // The bound keeps the cast within long long; infinity fails it, and NaN fails the equality.
  if (std::nearbyint(number) == number && std::fabs(number) < 9.2e18)
    return NumberText(static_cast<long long>(number));
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", std::fabs(number));
  return (std::signbit(number) ? "-" : " ") + std::string(text);
}

}  // namespace lotmara
