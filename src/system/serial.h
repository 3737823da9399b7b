// The serial-link operations the door uses, on the one open line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "system/line.h"

namespace lotmara {

// Opens the caller's line for port. The door passes data bits, parity and
// speed 0 (keep the line as the BBS left it) and handshake 3. With fossil 1,
// irqOrStatus receives 6484 when the line opened and 0 when it did not.
// Without fossil a line that cannot be opened throws a DoorError (68).
void SerialOpen(int port, int16_t& irqOrStatus, int dataBits, int parity, int speed,
                int handshake, int fossil);
void SerialClose();
bool SerialIsOpen();
bool SerialReopenable();  // the open line can be closed and opened again
void SerialFlushInput();
int SerialCharWaiting();          // nonzero when a byte can be read; reports a lost carrier
int SerialReadChar();             // 0-255, or 0 at once when none is waiting
int SerialCarrierLost();          // nonzero while the carrier is absent; 0 when not open
void SerialSend(std::string_view bytes);  // reports a lost carrier after sending
void FlushKeyboard();             // discards pending local keystrokes

// An action to run once the send under way has returned (a send that the
// session gave up while the caller held the output, to end the session from
// outside the line). The last one set wins.
void RunAfterSend(std::function<void()> action);

// The handler that runs right after a Send or CharWaiting noticed a lost carrier.
void SetCarrierLostHandler(std::function<void()> handler);
void ClearCarrierLostHandler();

// The descriptor of the open line to wait on, or -1; and whether a wait
// must not block: a received byte can be read or the carrier is gone (neither
// runs the carrier-lost handler).
int SerialPollFd();
bool SerialInputPending();

// Tests and the host: how SerialOpen obtains its line. The default opens the
// line SetLineChoice fixed.
using LineOpener = std::function<std::unique_ptr<Line>(int port, std::string* error)>;
void SetLineOpener(LineOpener opener);
// Closes the line and forgets the carrier-lost handler, the opener, the drop
// file's socket and the character-set probe.
void ResetSerial();

// The socket descriptor a DOOR32.SYS of comm type 2 hands over. ChooseLine
// takes it as the line when no line is given; telnet is spoken
// on it only with LOTMARA_TELNET on.
void SetDropFileSocket(int fd);
int DropFileSocket();  // -1 when none was named

// The character-set probe at the line's opening also asked for the cursor
// position: 1 when the caller's terminal answered, 0 when it kept silent,
// -1 when there was no probe.
int SerialProbeAnswer();

// Where the caller's line is: the line given (--line, else LOTMARA_LINE)
// when there is one, else the socket a
// DOOR32.SYS named, else the port's device. Decided once per session, after
// the drop file is read; the line is opened there, and the sysop's view is
// opened only where that line is not.
struct LineChoice {
  LineSpec where;
  bool dropFileSocket = false;  // the socket a DOOR32.SYS named
};
LineChoice ChooseLine(int port, const char* lotmaraLine, int dropFileSocket);
// Fixes the choice SerialOpen's default opener uses from now on.
void SetLineChoice(const LineChoice& choice);

}  // namespace lotmara
