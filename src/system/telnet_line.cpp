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

// Subnegotiation bytes kept at most: more than any option needs (a window
// size is 4 bytes, a terminal type at most 40), and far below the parser's
// own buffer, past which it would take the rest as data.
constexpr size_t kMaxSubnegotiation = 64;

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253,
                        kDont = 254;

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

size_t TelnetLine::Bounded(const char* in, size_t n, char* out) {
  size_t kept = 0;
  auto keep = [&](unsigned char c) { out[kept++] = static_cast<char>(c); };
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    switch (wireState_) {
      case Wire::kData:
        if (c == kIac) wireState_ = Wire::kIac;
        keep(c);
        break;
      case Wire::kIac:
        if (c == kWill || c == kWont || c == kDo || c == kDont) wireState_ = Wire::kOption;
        else if (c == kSb) wireState_ = Wire::kSbOption;
        else wireState_ = Wire::kData;  // a command, or IAC IAC: one 0xFF
        keep(c);
        break;
      case Wire::kOption:
        wireState_ = Wire::kData;
        keep(c);
        break;
      case Wire::kSbOption:
        wireState_ = Wire::kSb;
        sbKept_ = 0;
        keep(c);
        break;
      case Wire::kSb:
        // An IAC here waits for the next byte: IAC IAC is one data byte, to
        // be kept or dropped whole.
        if (c == kIac) {
          wireState_ = Wire::kSbIac;
        } else if (sbKept_ < kMaxSubnegotiation) {
          ++sbKept_;
          keep(c);
        }
        break;
      case Wire::kSbIac:
        if (c == kIac) {
          wireState_ = Wire::kSb;
          if (sbKept_ < kMaxSubnegotiation) {
            ++sbKept_;
            keep(kIac);
            keep(kIac);
          }
          break;
        }
        // IAC SE ends it; IAC and any other command ends it too, and the
        // parser then reads that command, as here.
        keep(kIac);
        keep(c);
        if (c == kWill || c == kWont || c == kDo || c == kDont) wireState_ = Wire::kOption;
        else if (c == kSb) wireState_ = Wire::kSbOption;
        else wireState_ = Wire::kData;
        break;
    }
  }
  return kept;
}

void TelnetLine::Pump() {
  char buf[512];
  char parsed[2 * sizeof buf];  // an IAC held back from the last read may lead this one
  while (ready_.Size() < kMaxReady && inner_->CharWaiting()) {
    size_t n = 0;
    while (n < sizeof buf && inner_->CharWaiting()) {
      const int c = inner_->ReadChar();
      if (c < 0) break;
      buf[n++] = static_cast<char>(c);
    }
    if (n == 0) break;
    const size_t kept = Bounded(buf, n, parsed);
    if (kept > 0) telnet_recv(telnet_, parsed, kept);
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
