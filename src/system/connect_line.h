// The caller's line on a port or a Unix-domain socket the host offers on
// this machine: the door connects to it (hosts that hand a door no socket
// but a place to call), and only when the host's own user listens there.
#pragma once

#include <memory>
#include <string>

#include "system/line.h"

namespace lotmara {

// Whether a LOTMARA_LINE setting names a place to connect to ("tcp:..." or
// "unix:...").
bool IsConnectBack(const char* lotmaraLine);

// Connects to the port "tcp:PORT", "tcp:127.0.0.1:PORT", "tcp:localhost:PORT"
// or "tcp:[::1]:PORT" names, or to the Unix-domain socket "unix:PATH" names,
// waiting at most timeoutMs. Only loopback addresses are taken: the host runs
// on this machine. The one listening must be the host's user: the door's own
// user, its parent process's, the one LOTMARA_HOST_USER names (a name or a
// number), or root; for a port, every socket listening on it, found in
// /proc/net/tcp and tcp6, before and after connecting; for a Unix-domain
// socket, the listener's credentials. Anyone else's is refused before a byte
// is sent. On failure returns null and says why in *error. The connection
// closes with the line.
std::unique_ptr<Line> OpenConnectBack(const std::string& setting, std::string* error,
                                      int timeoutMs = 10000);

}  // namespace lotmara
