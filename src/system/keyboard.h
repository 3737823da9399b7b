// The sysop's local keyboard and the local view of the console model.
#pragma once

#include <string>

#include "system/fd.h"

namespace lotmara {

class ConsoleModel;

// Keys come as the PC key strings the door expects: a printable character as
// itself, Enter "\r", the erase key "\b", Esc "\x1b", and an extended key as
// the character 0 followed by its scan code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual std::string ReadKey() = 0;  // "" when no key is waiting; never blocks
  virtual bool KeyWaiting() = 0;
  virtual void Flush() = 0;
  virtual int PollFd() const = 0;  // -1 when there is nothing to poll
  virtual short PollEvents() const { return 0x001; }  // POLLIN
  // True once the sysop's terminal has gone (hung up, closed, end of input):
  // the session then ends as for a lost carrier.
  virtual bool Gone() { return false; }
};

// What the sysop sees: a view of the console model on some terminal.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  virtual void Refresh(const ConsoleModel& model) = 0;  // draw what changed
  virtual void Suspend() = 0;  // give the terminal back (sysop shell)
  virtual void Resume() = 0;   // take it again and redraw everything
  virtual void Close() = 0;    // give the terminal back for good
};

// A keyboard with no keys and a view that draws nothing: a session whose
// terminal belongs to the caller, or that has no terminal at all.
class NoKeyboard final : public Keyboard {
 public:
  std::string ReadKey() override { return ""; }
  bool KeyWaiting() override { return false; }
  void Flush() override {}
  int PollFd() const override { return -1; }
};
// No keys, but the terminal the session runs on is watched for a hang-up (a
// session whose terminal could not take the view). Takes over fd.
class WatchedTerminal final : public Keyboard {
 public:
  explicit WatchedTerminal(int fd) : fd_(fd) {}
  WatchedTerminal(const WatchedTerminal&) = delete;
  WatchedTerminal& operator=(const WatchedTerminal&) = delete;
  std::string ReadKey() override { return ""; }
  bool KeyWaiting() override { return false; }
  void Flush() override {}
  int PollFd() const override { return gone_ ? -1 : fd_.get(); }
  short PollEvents() const override { return 0; }  // a hang-up is reported anyway
  bool Gone() override;

 private:
  Fd fd_;
  bool gone_ = false;
};
class NoView final : public ConsoleView {
 public:
  void Refresh(const ConsoleModel&) override {}
  void Suspend() override {}
  void Resume() override {}
  void Close() override {}
};

}  // namespace lotmara
