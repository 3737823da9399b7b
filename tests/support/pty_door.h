// Runs the built door (or any program) as a real process for end-to-end
// tests: its controlling terminal is a pty, the sysop's console, and the
// caller's line is optionally a second pty whose master the test holds as the
// caller's modem. Both masters are read into independent emulators.
//
// Every wait has a deadline, and the destructor kills the child's process
// group, so a door that hangs fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vterm_screen.h"

namespace lotmara::testing {

#ifdef LOTMARA_BINARY
inline constexpr const char* kDoorBinary = LOTMARA_BINARY;
#endif

class PtyDoor {
 public:
  enum class LineMode {
    kNone,    // no caller pty (a LOCAL session); LOTMARA_LINE is not set
    kDevice,  // a caller pty, named to the door by LOTMARA_LINE=<slave path>
    kStdio,   // the caller pty is the door's stdin, stdout and controlling
              // terminal (LOTMARA_LINE=stdio), and there is no console pty
  };

  struct Launch {
    std::string program;             // the executable
    std::vector<std::string> args;   // after argv[0]
    std::vector<std::string> env;    // "NAME=value", added or replacing
    LineMode line = LineMode::kNone;
    std::string term = "xterm-256color";  // empty: TERM not set
    int rows = 25, cols = 80;        // both terminals' size
    int lineRows = 0;                // the caller's rows, when not rows
    bool lineCp437 = true;           // the caller's screen reads code page 437
    bool lineAnswers = true;         // the caller's terminal answers queries (ESC [6n)
    bool consoleCp437 = false;       // the console's screen reads code page 437
                                     // (for a program that relays a caller's bytes)
    // Descriptors the child inherits: {ours, its number in the child}. The
    // child's numbers are 3 or above; every other descriptor is closed.
    std::vector<std::pair<int, int>> inherit;
    std::string workDir;    // where the child starts; empty: Dir()
    std::string lineToken;  // replaced in every argument by the line pty's path
    // With kStdio: standard error on the caller's pty too, as hosts run
    // doors (else it is kept in a file).
    bool errorsOnLine = false;
  };

  // Creates the fresh working directory the child will run in.
  PtyDoor();
  ~PtyDoor();
  PtyDoor(const PtyDoor&) = delete;
  PtyDoor& operator=(const PtyDoor&) = delete;

  const std::string& Dir() const { return dir_; }
  // Writes a file (bytes as they are) into the working directory.
  void WriteFile(const std::string& name, std::string_view bytes) const;
  std::string ReadFile(const std::string& name) const;

  // Starts the child; false (with the reason in Failure()) if it could not.
  bool Start(const Launch& launch);
  pid_t Pid() const { return pid_; }

  // Keys typed at the sysop's keyboard, and bytes from the caller's modem.
  void SendConsole(std::string_view keys);
  void SendLine(std::string_view bytes);
  // Closes the caller's modem end: the door sees a hang-up.
  void HangUpLine();
  // Closes only the modem's master, keeping our copy of the slave: the
  // device stays, and opening it gives EIO, as after a hang-up on a host
  // that still holds the caller's pty.
  void CloseLineMaster();
  // Closes the sysop's terminal (its master and our slave).
  void HangUpConsole();
  // The child's CPU time (user and system) once it has exited, in seconds.
  double CpuSeconds() const { return cpuSeconds_; }

  // Reads whatever both masters offer for up to ms milliseconds, feeding the
  // screens; the terminals' answers (cursor reports) go back to the child.
  void Pump(int ms);
  // Pumps until the predicate holds; false once timeoutMs pass without it.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs);
  bool WaitForConsole(std::string_view text, int timeoutMs);
  bool WaitForLine(std::string_view text, int timeoutMs);
  // Pumps until neither side has sent anything for quietMs (a terminal may
  // show a screen half redrawn); false if the output has not settled by
  // timeoutMs.
  bool WaitQuiet(int quietMs, int timeoutMs);
  // Pumps until the child exits: its exit code (128 + signal when killed),
  // or nullopt once timeoutMs pass.
  std::optional<int> WaitExit(int timeoutMs);
  bool Running();
  void Kill();

  VtermScreen& Console() { return *console_; }
  VtermScreen& LineScreen() { return *lineScreen_; }
  // Every byte received from each side so far.
  const std::string& ConsoleBytes() const { return consoleBytes_; }
  const std::string& LineBytes() const { return lineBytes_; }
  // Both screens, the child's state and its standard error, for failure messages.
  std::string Describe() const;
  const std::string& Failure() const { return failure_; }
  // What the child wrote to standard error (kept in a file with a stdio line).
  std::string StandardError() const;

 private:
  bool PumpOnce(int ms);  // true when anything arrived
  bool ReadMaster(int fd, std::string& bytes, VtermScreen& screen);
  void WriteAll(int fd, std::string_view bytes);
  void Reap();
  void CloseAll();

  std::string root_;  // holds the working directory and the child's stderr log
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  double cpuSeconds_ = 0;
  int consoleMaster_ = -1;
  int lineMaster_ = -1;
  int consoleSlave_ = -1;  // held open so the masters never report a hang-up
  int lineSlave_ = -1;     // while the child has yet to open its end
  LineMode lineMode_ = LineMode::kNone;
  bool lineAnswers_ = true;
  std::unique_ptr<VtermScreen> console_;
  std::unique_ptr<VtermScreen> lineScreen_;
  std::string consoleBytes_, lineBytes_;
  std::string failure_;
};

}  // namespace lotmara::testing
