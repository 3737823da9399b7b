// The caller's character set at the line's edge: the UTF-8 translation and
// the probe that tells a UTF-8 terminal from a code page 437 one.
#include "system/charset_line.h"

#include <poll.h>

#include <algorithm>
#include <array>

#include "system/cp437.h"

namespace lotmara {

namespace {

// The bytes below 32 that the door and screen files use as controls: NUL
// padding, BEL, BS, TAB, LF, FF, CR, the ^Z that ends an ANSI file, ESC.
// Every other one is a glyph on the PC screen (smileys, notes, arrows).
bool IsScreenControl(unsigned char b) {
  switch (b) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x1A:
    case 0x1B:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string PcToCallerUtf8(std::string_view pc) {
  std::string out;
  out.reserve(pc.size() + pc.size() / 2);
  for (char c : pc) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 0x20 && b < 0x7F) || IsScreenControl(b))
      out += c;
    else
      AppendUtf8(out, Cp437ToUnicode(b));
  }
  return out;
}

CharsetLine::CharsetLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}

void CharsetLine::Send(std::string_view bytes) { inner_->Send(PcToCallerUtf8(bytes)); }

void CharsetLine::Pump() {
  using S = Utf8Char::Status;
  while (ready_.Empty() && inner_->CharWaiting()) {
    const int c = inner_->ReadChar();
    if (c < 0) break;
    pending_ += static_cast<char>(c);
    while (!pending_.empty()) {
      const Utf8Char u = DecodeUtf8(pending_);
      if (u.status == S::kPartial) break;
      if (u.status == S::kComplete) {
        const int pc = UnicodeToCp437(u.ch);
        if (pc >= 0) ready_.Append(static_cast<char>(pc));
      }
      pending_.erase(0, std::max<size_t>(u.length, 1));
    }
  }
}

bool CharsetLine::CharWaiting() {
  Pump();
  return !ready_.Empty();
}

int CharsetLine::ReadChar() {
  return CharWaiting() ? ready_.Take() : -1;
}

void CharsetLine::FlushInput() {
  inner_->FlushInput();
  pending_.clear();
  ready_.Clear();
}

namespace {

constexpr int kProbeMs = 2000;

// Reads a cursor position report, ESC [ row ; col R (ECMA-48 8.3.14 CPR),
// out of whatever else the caller sends; anything else restarts it.
class PositionReport {
 public:
  // Takes one byte; true once a whole report has been read.
  bool Feed(int c) {
    switch (state_) {
      case kIdle:
        if (c == 0x1B) state_ = kEsc;
        return false;
      case kEsc:
        state_ = c == '[' ? kRow : (c == 0x1B ? kEsc : kIdle);
        row_ = col_ = 0;
        return false;
      case kRow:
      case kCol:
        if (c >= '0' && c <= '9') {
          int& n = state_ == kRow ? row_ : col_;
          n = std::min(n * 10 + (c - '0'), 9999);
          return false;
        }
        if (c == ';' && state_ == kRow) {
          state_ = kCol;
          return false;
        }
        if (c == 'R' && state_ == kCol) {
          state_ = kIdle;
          return true;
        }
        state_ = c == 0x1B ? kEsc : kIdle;
        return false;
    }
    return false;
  }
  int column() const { return col_; }

 private:
  enum { kIdle, kEsc, kRow, kCol } state_ = kIdle;
  int row_ = 0, col_ = 0;
};

}  // namespace

bool ProbeUtf8(Line& line, Clock& clock) { return ProbeCharset(line, clock).utf8; }

ProbeResult ProbeCharset(Line& line, Clock& clock) {
  line.Send("\r\xC3\xA9\x1B[6n");
  const int64_t deadline = clock.MonotonicMs() + kProbeMs;
  PositionReport report;
  bool answered = false;
  while (!answered && !line.CarrierLost()) {
    while (!answered && line.CharWaiting()) {
      const int c = line.ReadChar();
      if (c < 0) break;
      answered = report.Feed(c);
    }
    if (answered) break;
    const int64_t left = deadline - clock.MonotonicMs();
    if (left <= 0) break;
    std::array<pollfd, 1> fds{{{line.PollFd(), POLLIN, 0}}};
    clock.Wait(std::span<pollfd>(fds.data(), line.PollFd() >= 0 ? 1 : 0),
               static_cast<int>(left));
  }
  // An answer proves ANSI; a silent terminal may show the query as text, so
  // it is overwritten with blanks instead.
  line.Send(answered ? "\r\x1B[K" : "\r        \r");
  return {answered, answered && report.column() == 2};
}

}  // namespace lotmara
