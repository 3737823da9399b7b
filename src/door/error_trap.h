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

[[noreturn]] void ReportError(int location, int code);
// ReportError for a caught failure; names its file on the local screen too.
[[noreturn]] void ReportError(const DoorError& error);

}  // namespace lotmara
