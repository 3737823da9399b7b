// The caller's line: chosen once from the line given and the drop file,
// checked against what the drop file names, and opened.
#pragma once

#include <string>

namespace lotmara {

// A DOOR32.SYS that says the caller is remote names the line by its handle;
// with no line given that handle must be an open descriptor, else a
// DoorError naming the drop file.
void CheckDoor32Handle(const std::string& dropPath, bool lineGiven);
// Decides the caller's line once, from the line given (lineSetting, empty:
// none) and the drop file, and settles the sysop's view where that line is
// not. A drop file that says the caller is local, with no line given, means
// a caller on standard I/O.
void ChooseCallerLine(const std::string& lineSetting, bool localDropFile);
// Opens the caller's line (FOSSIL-style with /FD) and arms carrier-loss
// handling; used at start-up and by the port reset.
void OpenCallerLine();

}  // namespace lotmara
