#include "system/serial.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "system/charset_line.h"
#include "system/connect_line.h"
#include "system/door_error.h"
#include "system/host.h"
#include "records/process_state.h"
#include "system/line_options.h"
#include "system/terminal.h"

namespace lotmara {

namespace {

struct Link {
  std::unique_ptr<Line> line;
  std::function<void()> onCarrierLost;
  std::function<void()> afterSend;
  LineOpener opener;
  int dropFileSocket = -1;        // the socket a DOOR32.SYS names, when there is one
  std::optional<ProbeResult> probe;  // the caller's terminal, once asked
  std::optional<LineChoice> choice;  // where the line is, once decided
};

Link& TheLink() { return ProcessPart<Link>(); }

// Opens the line the session chose (or, before a choice, the port's device or
// the drop file's socket) and dresses it with telnet and the caller's
// character set. A chosen device named tcp:... or unix:... is a place to
// connect to.
std::unique_ptr<Line> DefaultOpener(int port, std::string* error) {
  Link& l = TheLink();
  const LineChoice choice = l.choice ? *l.choice : ChooseLine(port, nullptr, l.dropFileSocket);
  LineSpec where = choice.where;
  const bool connectBack = where.kind == LineSpec::kDevice && IsConnectBack(where.device.c_str());
  // Telnet unasked only where the door is the telnet server itself: a TCP
  // connection on standard I/O (inetd, systemd). A socket a host hands over
  // or relays through its port carries bytes already past the host's telnet.
  const bool ownServer = where.kind == LineSpec::kStdio && IsInternetSocket(0);
  LineOptions options =
      LineOptionsFromEnv(std::getenv("LOTMARA_TELNET"), std::getenv("LOTMARA_CHARSET"), ownServer);
  if (options.telnet && where.kind == LineSpec::kDevice && !connectBack) {
    where.ttyFlowControl = false;
    options.decodedFlowControl = true;
  }
  std::unique_ptr<Line> raw = connectBack ? OpenConnectBack(where.device, error) : OpenLine(where, error);
  if (!raw) return raw;
  if (options.charset != LineOptions::Charset::kAuto)
    return DecorateLine(std::move(raw), options);
  // Ask the caller's terminal once per session; a reopened line keeps the answer.
  options.charset = LineOptions::Charset::kCp437;
  std::unique_ptr<Line> line = DecorateLine(std::move(raw), options);
  if (!l.probe) l.probe = ProbeCharset(*line, *TheHost().clock);
  if (l.probe->utf8) line = std::make_unique<CharsetLine>(std::move(line));
  return line;
}

// Runs the carrier-lost handler once the link call that noticed has finished.
// The report is one-shot: the handler's own output (the goodbye screen) goes
// through the same link and must not report the loss again.
void ReportIfLost() {
  Link& l = TheLink();
  if (l.line && l.line->CarrierLost() && l.onCarrierLost) {
    auto handler = std::move(l.onCarrierLost);
    l.onCarrierLost = nullptr;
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
  Link& l = TheLink();
  auto& line = l.line;
  if (!line || bytes.empty()) return;
  line->Send(bytes);
  ReportIfLost();
  if (auto action = std::move(l.afterSend)) {
    l.afterSend = nullptr;
    action();
  }
}

void RunAfterSend(std::function<void()> action) { TheLink().afterSend = std::move(action); }

void FlushKeyboard() { TheHost().keyboard->Flush(); }

void SetCarrierLostHandler(std::function<void()> handler) {
  TheLink().onCarrierLost = std::move(handler);
}
void ClearCarrierLostHandler() { TheLink().onCarrierLost = nullptr; }

int SerialPollFd() {
  auto& line = TheLink().line;
  return line ? line->PollFd() : -1;
}

// The carrier probe reads what has arrived into the line's buffer, so the
// buffer is looked at after it: a byte that arrives meanwhile is then either
// found there or still in the kernel, where the poll that follows sees it.
bool SerialInputPending() {
  auto& line = TheLink().line;
  return line && (line->CarrierLost() || line->CharWaiting());
}

void SetLineOpener(LineOpener opener) { TheLink().opener = std::move(opener); }

void SetDropFileSocket(int fd) { TheLink().dropFileSocket = fd; }
int DropFileSocket() { return TheLink().dropFileSocket; }

LineChoice ChooseLine(int port, const char* lotmaraLine, int dropFileSocket) {
  LineChoice c;
  const bool lineGiven = lotmaraLine != nullptr && *lotmaraLine != '\0';
  c.where = LineSpecFor(port, lotmaraLine);
  if (!lineGiven && dropFileSocket >= 0) {
    c.where.kind = LineSpec::kFd;
    c.where.fd = dropFileSocket;
    c.where.device = "fd:" + std::to_string(dropFileSocket);
    c.dropFileSocket = true;
  }
  return c;
}

void SetLineChoice(const LineChoice& choice) { TheLink().choice = choice; }

int SerialProbeAnswer() {
  const auto& probe = TheLink().probe;
  return probe ? (probe->answered ? 1 : 0) : -1;
}

void ResetSerial() {
  Link& l = TheLink();
  l.line.reset();
  l.onCarrierLost = nullptr;
  l.afterSend = nullptr;
  l.opener = nullptr;
  l.dropFileSocket = -1;
  l.probe.reset();
  l.choice.reset();
  SetLineWaitHook(nullptr);
}

}  // namespace lotmara
