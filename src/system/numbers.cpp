#include "system/numbers.h"

#include <cstdio>

#include <cmath>
#include <cstdlib>

namespace lotmara {

double LeadingNumber(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  // Sign, digits and an optional fraction; nothing else (no exponent, no hex).
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  const char* digits = q;
  while (*q >= '0' && *q <= '9') ++q;
  if (*q == '.') {
    ++q;
    while (*q >= '0' && *q <= '9') ++q;
  }
  if (q == digits || (q == digits + 1 && *digits == '.')) return 0;
  double v = std::strtod(std::string(p, q).c_str(), nullptr);
  return std::nearbyint(v);  // default rounding: halves to even
}

std::string SignedNumber(long long value) {
  // Negated as unsigned so that the most negative value has its digits too.
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  return (value < 0 ? "-" : " ") + std::to_string(magnitude);
}

std::string ConsoleNumber(long value) { return SignedNumber(value) + " "; }

std::string HoursMinutes(int hour, int minute) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour % 100, minute % 100);
  return buf;
}

}  // namespace lotmara
