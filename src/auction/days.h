// Day numbers (Julian Day Numbers of Gregorian dates) and the door's number text.
#pragma once

#include <cstdint>
#include <string>

namespace lotmara {

struct CalendarDate {
  int month = 1, day = 1, year = 2000;
  bool operator==(const CalendarDate&) const = default;
};

// The Julian Day Number of a Gregorian calendar date.
int64_t DayNumberOf(int year, int month, int day);
// The day number of today's date on the door's clock.
int32_t TodayDayNumber();
// The Gregorian date of a day number (the exact inverse of DayNumberOf).
CalendarDate DayNumberToDate(int64_t dayNumber);

// A number as the door shows it: a blank or a minus sign, then the digits.
std::string NumberText(long long number);
// Whole-valued doubles are written without a decimal point.
std::string NumberText(double number);
inline std::string NumberText(int number) { return NumberText(static_cast<long long>(number)); }

}  // namespace lotmara
