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
// mode was agreed, since clients send either for the Enter key.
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

  std::unique_ptr<Line> inner_;
  telnet_t* telnet_ = nullptr;
  std::string wire_;    // bytes for the caller, collected during one call
  ReadyBytes ready_;  // decoded for the door, not yet read
  bool afterCr_ = false;  // the last data byte was CR: a NUL or LF next is part of it
};

}  // namespace lotmara
