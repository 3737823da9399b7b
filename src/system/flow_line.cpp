/*
 * Sorts decoded input into flow bytes, which set or clear the hold on sends, and keys, buffered
 * for ReadChar.
 */
#include "system/flow_line.h"

#include <poll.h>

namespace lotmara {

namespace {
constexpr int kXon = 0x11;
constexpr int kXoff = 0x13;
constexpr std::size_t kMaxReady = 64 * 1024;
}  // namespace

void FlowLine::Pump() {
  while (ready_.Size() < kMaxReady && inner_->CharWaiting()) {
    const int c = inner_->ReadChar();
    if (c < 0) break;
    if (c == kXoff) {
      held_ = true;
    } else if (c == kXon) {
      held_ = false;
    } else {
      ready_.Append(static_cast<char>(c));
    }
  }
}

void FlowLine::Send(std::string_view bytes) {
  Pump();
  while (held_ && !inner_->CarrierLost()) {
    // A false answer gives up with the bytes unsent.
    if (!AwaitLine(inner_->PollFd(), POLLIN)) return;
    Pump();
    // Pump reads nothing once the buffer is full, so a later XON could not end the hold.
    if (ready_.Size() >= kMaxReady) held_ = false;  // a caller who floods us is not holding us
  }
  inner_->Send(bytes);
}

bool FlowLine::CharWaiting() {
  // An XOFF behind unread keys is seen at the next Send or once they are taken.
  if (ready_.Empty()) Pump();
  return !ready_.Empty();
}

int FlowLine::ReadChar() { return CharWaiting() ? ready_.Take() : -1; }

void FlowLine::FlushInput() {
  ready_.Clear();
  inner_->FlushInput();
}

}  // namespace lotmara
