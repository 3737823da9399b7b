// Reading numbers from text the way the door reads answers and drop files.
#pragma once

#include <string>

namespace lotmara {

// The decimal number at the start of text (leading blanks skipped; a sign,
// digits, an optional fraction), rounded to the nearest whole number with
// halves to the even one; 0 when text does not start with a number. A double,
// so that callers can check the range of the field it goes to.
double LeadingNumber(const std::string& text);

// A number in the console number form: a blank (or "-"), the digits, a blank.
std::string ConsoleNumber(long value);

}  // namespace lotmara
