// A line that speaks telnet to the caller, so the door sees plain bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "system/line.h"
#include "system/ready_bytes.h"

struct telnet_t;
union telnet_event_t;

namespace lotmara {

// Wraps a socket line where the caller's end speaks telnet (RFC 854). At
// start it offers WILL ECHO, WILL SUPPRESS-GO-AHEAD and TRANSMIT-BINARY both
// ways; it answers the caller's negotiation and refuses options it does not
// know; commands, negotiation and subnegotiation never reach the door. A
// 0xFF the door sends is doubled on the wire, and IAC IAC received is one
// 0xFF. CR NUL and CR LF from the caller are one CR, whether or not binary
// mode was agreed, since clients send either for the Enter key. A
// subnegotiation is read to its IAC SE however long it is, and only its first
// bytes are kept.
class TelnetLine final : public Line {
 public:
  explicit TelnetLine(std::unique_ptr<Line> inner);
  ~TelnetLine() override;
  TelnetLine(const TelnetLine&) = delete;
  TelnetLine& operator=(const TelnetLine&) = delete;

  void Send(std::string_view bytes) override;
  int ReadChar() override;
  bool CharWaiting() override;
  bool CarrierLost() override { return inner_->CarrierLost(); }
  void FlushInput() override;
  int PollFd() const override { return inner_->PollFd(); }
  bool Reopenable() const override { return inner_->Reopenable(); }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Received(std::string_view data);
  // Feeds received bytes to the protocol parser until data is ready or the
  // inner line has none waiting.
  void Pump();
  // Hands what the parser queued for the wire to the inner line in one write.
  void FlushWire();
  // Copies to out what of in the parser is to see: the bytes of a
  // subnegotiation past what any option needs are dropped here, so however
  // long it runs it is consumed up to its IAC SE and never becomes data.
  size_t Bounded(const char* in, size_t n, char* out);

  std::unique_ptr<Line> inner_;
  telnet_t* telnet_ = nullptr;
  std::string wire_;    // bytes for the caller, collected during one call
  ReadyBytes ready_;  // decoded for the door, not yet read
  bool afterCr_ = false;  // the last data byte was CR: a NUL or LF next is part of it

  // Where the received stream stands, as the parser will see it.
  enum class Wire { kData, kIac, kOption, kSbOption, kSb, kSbIac };
  Wire wireState_ = Wire::kData;
  size_t sbKept_ = 0;  // data bytes of the current subnegotiation passed on
};

}  // namespace lotmara
