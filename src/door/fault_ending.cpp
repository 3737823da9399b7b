/*
 * Records a failure in the error log and, when the session cannot go on, gives the caller one line
 * and leaves through ReturnToBbs.
 */
#include "door/fault_ending.h"

#include "door/error_trap.h"
#include "door/farewell.h"
#include "screen/output.h"
#include "screen/print.h"
#include "system/door_error.h"
#include "system/host.h"

namespace lotmara {

namespace {
// The exit code of a session that could not go on.
constexpr int kFaultExitCode = 1;
}  // namespace

void LogFault(const DoorError& e) {
  const WallTime t = TheHost().clock->Now();
  // ErrorLogLine brings its own CR LF, so what() stands on a second, indented line.
  AppendToErrorLog(ErrorLogLine(e.code(), e.location(), t.month, t.day, t.year, t.hour, t.minute,
                                t.second) +
                   "  " + e.what() + "\r\n");
}

void EndSessionOnFault(const DoorError& e, const std::string& callerLine) {
  // Logged first, since ReturnToBbs does not come back.
  LogFault(e);
  FinalWords() += std::string("Lotmara: ") + e.what() + "\n";
  NewLines(1);
  PrintAt(callerLine, {.fg = kLightRed, .newLine = true});
  ReturnToBbs("N", kFaultExitCode);
}

}  // namespace lotmara
