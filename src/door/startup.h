// The session's start-up: the command line, the configuration file, the drop
// file and the caller's line, in that order.
#pragma once

#include "door/arguments.h"
#include "door/config_file.h"

namespace lotmara {

// Error locations of the start-up, as shown in the error report.
enum StartupLocation : int {
  kLocConfigFile = 10,    // the door's configuration file is missing or unreadable
  kLocConfigShort = 11,   // it has fewer than four lines
  kLocLine = 12,          // the caller's line cannot be opened
  kLocDropFileName = 13,  // the drop file's name is of no format the door reads
  kLocSettings = 14,      // a line setting has a value the door does not know
};

// Starts the session from the arguments main read: the command line's
// switches, the caller and the board from the drop file (or the sysop's
// defaults with LOCAL), then the caller's line, chosen and opened.
void StartSession(const Arguments& args);
void FlushInput(int mode);
void DetectGraphics();

}  // namespace lotmara
