// Telnet on the caller's line through libtelnet: negotiation, IAC escaping and
// the telnet end-of-line forms.
#include "system/telnet_line.h"

#include <libtelnet.h>

#include <new>

namespace lotmara {

namespace {

// What the door agrees to: it echoes and suppresses go-ahead itself, accepts
// the caller suppressing go-ahead, and sends and receives 8-bit bytes. The
// caller echoing is refused: the door echoes what it wants shown.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Data bytes read ahead of the door at most; past that the parser waits.
constexpr size_t kMaxReady = 64 * 1024;

}  // namespace

TelnetLine::TelnetLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {
  telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
  if (!telnet_) throw std::bad_alloc();
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  FlushWire();
}

TelnetLine::~TelnetLine() { telnet_free(telnet_); }

void TelnetLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* line = static_cast<TelnetLine*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      line->Received(std::string_view(event->data.buffer, event->data.size));
      break;
    case TELNET_EV_SEND:
      line->wire_.append(event->data.buffer, event->data.size);
      break;
    default:
      // Commands, negotiation (answered by libtelnet from kOptions),
      // subnegotiation and protocol warnings: nothing for the door. On a
      // protocol error libtelnet drops the bad command and reads on.
      break;
  }
}

void TelnetLine::Received(std::string_view data) {
  for (char c : data) {
    if (afterCr_ && (c == '\0' || c == '\n')) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    ready_.Append(c);
  }
}

void TelnetLine::FlushWire() {
  if (wire_.empty()) return;
  std::string out;
  out.swap(wire_);
  inner_->Send(out);
}

void TelnetLine::Pump() {
  char buf[512];
  while (ready_.Size() < kMaxReady && inner_->CharWaiting()) {
    size_t n = 0;
    while (n < sizeof buf && inner_->CharWaiting()) {
      const int c = inner_->ReadChar();
      if (c < 0) break;
      buf[n++] = static_cast<char>(c);
    }
    if (n == 0) break;
    telnet_recv(telnet_, buf, n);
    if (!ready_.Empty()) break;
  }
  FlushWire();
}

void TelnetLine::Send(std::string_view bytes) {
  if (bytes.empty()) return;
  telnet_send(telnet_, bytes.data(), bytes.size());
  FlushWire();
}

bool TelnetLine::CharWaiting() {
  if (!ready_.Empty()) return true;
  Pump();
  return !ready_.Empty();
}

int TelnetLine::ReadChar() {
  return CharWaiting() ? ready_.Take() : -1;
}

// Reads what is waiting through the parser first, so negotiation that came
// with the discarded keys is still answered and a command is not cut in half.
// A caller flooding the line faster than it drains is cut off after a bound.
void TelnetLine::FlushInput() {
  for (size_t read = 0; read < kMaxReady && inner_->CharWaiting(); read += 512) {
    ready_.Clear();
    Pump();
  }
  if (inner_->CharWaiting()) inner_->FlushInput();
  ready_.Clear();
}

}  // namespace lotmara
