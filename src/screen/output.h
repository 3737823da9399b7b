// Line breaks and clearing, on both screens.
#pragma once

#include <string>

namespace lotmara {

// The first byte of a control sequence, and the line break the door sends.
inline const std::string kEsc = "\x1b";
inline const std::string kCrLf = "\r\n";

void NewLines(int count);
// Clears both screens to background bg; returns bg as normalised (0-7).
int ClearScreen(int bg);
void ClrEol(int row, int col, int bg);

// Sends bytes to the caller (when one is connected) exactly as given: the
// raw sends of the input echo and the sysop console.
void SendToCaller(const std::string& bytes);

}  // namespace lotmara
