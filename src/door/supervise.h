// Time limit, keyboard inactivity and carrier supervision.
#pragma once

#include <cstdint>

namespace lotmara {

int32_t SecondsOfDay();
void SuperviseTime(int32_t& activity);
// Ends the session after a lost carrier; also after SIGHUP, SIGTERM or
// SIGINT (logged once) and when the sysop's terminal has gone.
void CarrierLost();

// Makes every send that waits for the caller keep the supervision running
// (installed when the line opens).
void WatchHeldOutput();
// The session's ending has begun: held sends are given up after a few seconds.
void BeginEnding();

// Seconds from "from" to "to" on the clock of the day, counted across midnight.
int32_t SecondsSince(int32_t from, int32_t to);

}  // namespace lotmara
