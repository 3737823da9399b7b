// The session start-up from command line, configuration file and drop file.
#pragma once

#include <string>

namespace lotmara {

void StartSession();
void FlushInput(int mode);
void DetectGraphics();
// Opens the caller's line (FOSSIL-style with /FD) and arms carrier-loss
// handling; used at start-up and by the port reset.
void OpenCallerLine();
// Closes the door's configuration file that StartSession leaves open.
void CloseConfigFile();

}  // namespace lotmara
