// The door framework's record of the running session. Plain data: every layer
// reads it, each field is written only where the door says.
#pragma once

#include <cstdint>
#include <string>

namespace lotmara {

struct DoorSession {
  // Connection and terminal. The drop files that hold a flag hold -1 or 1
  // for yes; their readers and writers convert.
  bool sessionStarted = false;  // start-up initialised the session
  bool localMode = false;       // no remote caller, nothing goes to the line
  bool localDisplay = false;    // the local screen mirrors the caller's
  bool ansiMode = false;        // the caller's terminal takes ANSI
  bool graphicsOn = false;      // colour output wanted
  bool useFossil = false;       // /FD on the command line
  bool startedLocal = false;    // LOCAL on the command line: the sysop's own session
  int16_t comIrq = 0;
  int16_t fossilStatus = 0;    // 6484 when the FOSSIL-style open succeeded
  bool carrierLost = false;     // carrier lost before the session started

  // Input.
  int16_t lastKeyCode = 0;     // character code, or scan code * 256
  bool skipInputNewline = false;  // the next prompt ends without its line break
  int32_t lastActivitySec = 0; // seconds of the day of the last keystroke
  int16_t inactivitySeconds = 0;
  // The last prompt ended by its own time-out: that was no caller activity,
  // so the next prompt does not restart the inactivity count.
  bool lastPromptTimedOut = false;

  // Time accounting.
  int16_t doorStartMinute = 0;
  int16_t nowMinute = 0;
  int16_t minutesInDoor = 0;
  int16_t minutesUsedToday = 0;
  int16_t minutesLeftNow = 0;
  int16_t sysopTimeAdjust = 0;  // minutes the sysop took; negative when given

  // Console.
  bool chatActive = false;
  bool helpLineShown = false;
  bool markupSuppress = false;  // the next PrintAt shows markers literally

  // Texts.
  std::string doorTitle;
  std::string doorVersion;
};

// The session of this process.
DoorSession& Session();

}  // namespace lotmara
