// A session that cannot go on through no fault of the door's own (the auction
// held by another process for too long, a planted file in the door's
// directory), and failures the session survives: both leave a line in the
// error log that names the file and the reason.
#pragma once

#include <string>

namespace lotmara {

class DoorError;

// Appends the error log's line for e, followed on the same write by what()
// of e (the file and the system's reason).
void LogFault(const DoorError& e);

// Ends the session as a lost carrier does, after LogFault(e) and one line to
// the caller: the drop file is written back, the line closed, and the program
// exits with code 1.
[[noreturn]] void EndSessionOnFault(const DoorError& e, const std::string& callerLine);

}  // namespace lotmara
