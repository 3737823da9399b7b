// Reading numbers from text the way the door reads answers and drop files,
// and the forms the door writes numbers and times of day in.
#pragma once

#include <string>

namespace lotmara {

// The decimal number at the start of text (leading blanks skipped; a sign,
// digits, an optional fraction), rounded to the nearest whole number with
// halves to the even one; 0 when text does not start with a number. A double,
// so that callers can check the range of the field it goes to.
double LeadingNumber(const std::string& text);

// A whole number as the door prints it: a blank (or "-"), then the digits.
std::string SignedNumber(long long value);
// A number in the console number form: SignedNumber and a blank.
std::string ConsoleNumber(long value);

// A time of day as hh:mm, two digits each.
std::string HoursMinutes(int hour, int minute);

}  // namespace lotmara
