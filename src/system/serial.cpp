#include "system/serial.h"

#include <cstdlib>
#include <utility>

#include "system/door_error.h"
#include "system/host.h"

namespace lotmara {

namespace {

struct Link {
  std::unique_ptr<Line> line;
  std::function<void()> onCarrierLost;
  LineOpener opener;
};

Link& TheLink() {
  static Link link;
  return link;
}

std::unique_ptr<Line> DefaultOpener(int port, std::string* error) {
  return OpenLine(LineSpecFor(port, std::getenv("LOTMARA_LINE")), error);
}

// Runs the carrier-lost handler once the link call that noticed has finished.
void ReportIfLost() {
  Link& l = TheLink();
  if (l.line && l.line->CarrierLost() && l.onCarrierLost) {
    auto handler = l.onCarrierLost;
    handler();
  }
}

}  // namespace

void SerialOpen(int port, int16_t& irqOrStatus, int, int, int, int, int fossil) {
  Link& l = TheLink();
  l.line.reset();
  std::string error;
  l.line = l.opener ? l.opener(port, &error) : DefaultOpener(port, &error);
  if (fossil == 1) {
    irqOrStatus = l.line ? 6484 : 0;
    return;
  }
  if (!l.line) throw DoorError(kErrDeviceUnavailable, 0, error);
}

void SerialClose() { TheLink().line.reset(); }
bool SerialIsOpen() { return TheLink().line != nullptr; }
bool SerialReopenable() { return TheLink().line && TheLink().line->Reopenable(); }

void SerialFlushInput() {
  if (auto& line = TheLink().line) line->FlushInput();
}

int SerialCharWaiting() {
  auto& line = TheLink().line;
  if (!line) return 0;
  int waiting = line->CharWaiting() ? 1 : 0;
  ReportIfLost();
  return waiting;
}

int SerialReadChar() {
  auto& line = TheLink().line;
  if (!line) return 0;
  int c = line->ReadChar();
  return c < 0 ? 0 : c;
}

int SerialCarrierLost() {
  auto& line = TheLink().line;
  return line && line->CarrierLost() ? 1 : 0;
}

void SerialSend(std::string_view bytes) {
  auto& line = TheLink().line;
  if (!line || bytes.empty()) return;
  line->Send(bytes);
  ReportIfLost();
}

void FlushKeyboard() { TheHost().keyboard->Flush(); }

void SetCarrierLostHandler(std::function<void()> handler) {
  TheLink().onCarrierLost = std::move(handler);
}
void ClearCarrierLostHandler() { TheLink().onCarrierLost = nullptr; }

int SerialPollFd() {
  auto& line = TheLink().line;
  return line ? line->PollFd() : -1;
}

bool SerialInputPending() {
  auto& line = TheLink().line;
  return line && (line->CharWaiting() || line->CarrierLost());
}

void SetLineOpener(LineOpener opener) { TheLink().opener = std::move(opener); }

void ResetSerial() {
  Link& l = TheLink();
  l.line.reset();
  l.onCarrierLost = nullptr;
  l.opener = nullptr;
}

}  // namespace lotmara
