// XON/XOFF from the caller, acted on after the line's decoding.
#pragma once

#include <memory>
#include <string_view>

#include "system/line.h"
#include "system/ready_bytes.h"

namespace lotmara {

// Wraps a line whose bytes on the wire are not the caller's own keys (telnet
// over a tty device), where the tty driver's XON/XOFF would act on protocol
// bytes: here XOFF (0x13) and XON (0x11) are taken from the decoded data.
// XOFF holds sends until XON, while the session's supervision keeps running;
// neither byte reaches the door.
class FlowLine final : public Line {
 public:
  explicit FlowLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}

  void Send(std::string_view bytes) override;
  int ReadChar() override;
  bool CharWaiting() override;
  bool CarrierLost() override { return inner_->CarrierLost(); }
  void FlushInput() override;
  int PollFd() const override { return inner_->PollFd(); }
  bool Reopenable() const override { return inner_->Reopenable(); }

  bool Held() const { return held_; }

 private:
  // Takes what the inner line has decoded, acting on flow bytes; keys are
  // kept up to a bound, past which they stay with the inner line.
  void Pump();

  std::unique_ptr<Line> inner_;
  ReadyBytes ready_;
  bool held_ = false;
};

}  // namespace lotmara
