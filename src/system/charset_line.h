// A line that speaks UTF-8 to the caller while the door speaks code page 437.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "system/clock.h"
#include "system/line.h"
#include "system/ready_bytes.h"

namespace lotmara {

// Wraps the caller's line for a UTF-8 terminal. Outgoing bytes 127-255 become
// the UTF-8 form of the glyph the PC screen shows for them, and so do the
// bytes below 32 that are glyphs in screen files (smileys, arrows, notes);
// the controls the door and its screen files use (NUL, BEL, BS, TAB, LF,
// FF, CR, ^Z, ESC) pass as they are, and so does ASCII, so ESC sequences
// are untouched. Incoming UTF-8
// becomes the code page 437 byte of the same glyph; a character the code page
// lacks and every malformed sequence are dropped, and a sequence split across
// reads is held until its last byte arrives.
class CharsetLine final : public Line {
 public:
  explicit CharsetLine(std::unique_ptr<Line> inner);
  void Send(std::string_view bytes) override;
  int ReadChar() override;
  bool CharWaiting() override;
  bool CarrierLost() override { return inner_->CarrierLost(); }
  void FlushInput() override;
  int PollFd() const override { return inner_->PollFd(); }
  bool Reopenable() const override { return inner_->Reopenable(); }

 private:
  // Moves received bytes from the inner line through the decoder until a
  // byte is ready or the inner line has none waiting.
  void Pump();

  std::unique_ptr<Line> inner_;
  std::string pending_;  // the start of a UTF-8 sequence not yet complete
  ReadyBytes ready_;  // decoded for the door, not yet read
};

// The door's bytes as a UTF-8 terminal must receive them.
std::string PcToCallerUtf8(std::string_view pc);

// Asks the caller's terminal whether it counts UTF-8 as characters: sends CR,
// U+00E9 as two UTF-8 bytes and a cursor position request, and waits at most
// two seconds for the answer. A terminal that reports column 2 is UTF-8;
// column 3 or silence is code page 437. Erases the probe afterwards; other
// bytes read meanwhile are discarded.
bool ProbeUtf8(Line& line, Clock& clock);

// The same, and whether the terminal answered the cursor position request
// at all (then it speaks ANSI, and the door need not ask again).
struct ProbeResult {
  bool answered = false;
  bool utf8 = false;
};
ProbeResult ProbeCharset(Line& line, Clock& clock);

}  // namespace lotmara
