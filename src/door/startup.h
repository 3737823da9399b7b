// The session start-up from command line, configuration file and drop file.
#pragma once

#include <string>

namespace lotmara {

void StartSession();
void FlushInput(int mode);
void DetectGraphics();
// Closes the door's configuration file that StartSession leaves open.
void CloseConfigFile();

}  // namespace lotmara
