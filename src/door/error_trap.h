// The last resort: the error screen, one line in the error log, the end.
#pragma once

#include <string>

namespace lotmara {

class DoorError;

// The text of a door error code; "Undefined error" for codes not in the table.
const char* ErrorText(int code);
// The log line for a failure at the given time, CR LF included.
std::string ErrorLogLine(int code, int location, int month, int day, int year, int hour,
                         int minute, int second);

// Appends text to the error log "TABRIX.ERR" (created when missing); a
// failure to write it has no further handler.
void AppendToErrorLog(const std::string& text);

// The exit code of a session that could not go on (the error trap included).
inline constexpr int kCannotGoOnExitCode = 1;

// The one sentence a caller is told of a failure: what failed and why is for
// the sysop and the error log only.
inline constexpr const char* kTellTheSysop = "Sorry, The Auction Cannot Be Used Now.  Please Tell the Sysop.";

// Tells the caller kTellTheSysop: on the line when it is open, else, at the
// end, on standard error where that reaches the caller (unless other words
// for the caller were noted already).
void TellCallerTheDoorCannotGoOn();
// What the caller is told on standard error at the end, when it reaches them.
void NoteCallerWords(const std::string& sentence);
std::string& CallerWords();

[[noreturn]] void ReportError(int location, int code);
// ReportError for a caught failure; names its file on the local screen too.
[[noreturn]] void ReportError(const DoorError& error);

}  // namespace lotmara
