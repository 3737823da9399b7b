// The caller's line on a TCP port the host offers on loopback: the door
// connects to it (hosts that hand a door no socket but a port to call).
#pragma once

#include <memory>
#include <string>

#include "system/line.h"

namespace lotmara {

// Whether a LOTMARA_LINE setting names a port to connect to ("tcp:...").
bool IsConnectBack(const char* lotmaraLine);

// Connects to the port "tcp:PORT", "tcp:127.0.0.1:PORT", "tcp:localhost:PORT"
// or "tcp:[::1]:PORT" names, waiting at most timeoutMs. Only loopback
// addresses are taken: the host runs on this machine. On failure returns
// null and says why in *error. The connection closes with the line.
std::unique_ptr<Line> OpenConnectBack(const std::string& setting, std::string* error,
                                      int timeoutMs = 10000);

}  // namespace lotmara
