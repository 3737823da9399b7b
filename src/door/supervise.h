// Time limit, keyboard inactivity and carrier supervision.
#pragma once

#include <cstdint>

namespace lotmara {

int32_t SecondsOfDay();
void SuperviseTime(int32_t& activity);
void CarrierLost();

// Seconds from "from" to "to" on the clock of the day, counted across midnight.
int32_t SecondsSince(int32_t from, int32_t to);

}  // namespace lotmara
