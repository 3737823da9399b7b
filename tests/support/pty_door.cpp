// The child-process side of the end-to-end tests: ptys, fork, exec, and reads
// with deadlines.
#include "pty_door.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace lotmara::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll takes a negative timeout as waiting without end.
int64_t MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left.count() : 0;
}

void SetNonBlocking(int fd) {
  // ReadMaster reads until nothing is left, so a blocking master would hang it there.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Opens a pty pair of the given size; the slave raw when asked.
bool OpenPty(int rows, int cols, bool raw, int* master, int* slave, std::string* name) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  char path[256];
  if (openpty(master, slave, path, nullptr, &size) != 0) return false;
  // Raw mode stops the terminal driver from echoing, translating line ends or acting on control
  // characters, so the line carries bytes unchanged.
  if (raw) {
    termios t;
    tcgetattr(*slave, &t);
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
  }
  SetNonBlocking(*master);
  fcntl(*slave, F_SETFD, FD_CLOEXEC);
  *name = path;
  return true;
}

// The child's environment: ours without the terminal and door settings,
// then the terminal's, then the test's own.
std::vector<std::string> ChildEnvironment(const PtyDoor::Launch& launch,
                                          const std::string& lineSetting) {
  // Matches the whole name up to the equals sign: TERM matches "TERM=xterm" but not "TERMINFO=x".
  auto named = [](const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.starts_with("LOTMARA_") || entry.starts_with("LC_") || named(entry, "TERM") ||
        named(entry, "LINES") || named(entry, "COLUMNS") || named(entry, "LANG")) {
      continue;
    }
    env.push_back(entry);
  }
  if (!launch.term.empty()) env.push_back("TERM=" + launch.term);
  env.push_back("LINES=" + std::to_string(launch.rows));
  env.push_back("COLUMNS=" + std::to_string(launch.cols));
  env.push_back("LC_ALL=C.UTF-8");
  if (!lineSetting.empty()) env.push_back("LOTMARA_LINE=" + lineSetting);
  for (const std::string& extra : launch.env) {
    // A test's setting replaces any entry of the same name, including the ones added just above;
    // of two with the same name, the later wins.
    std::string name = extra.substr(0, extra.find('='));
    std::erase_if(env, [&](const std::string& e) { return named(e, name); });
    env.push_back(extra);
  }
  return env;
}

// The pointers lead into the strings, so the vector must outlive them and stay unchanged. The
// closing null is what execve needs to find the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

PtyDoor::PtyDoor() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lotmara-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    // dir_ stays empty on this path, which makes Start refuse to run.
    failure_ = "mkdtemp: " + std::string(std::strerror(errno));
    return;
  }
  root_ = pattern;
  // The door runs one level below root_, so stderr.log, kept in root_, does not show up among the
  // door's own files.
  dir_ = root_ + "/run";
  std::filesystem::create_directory(dir_);
}

PtyDoor::~PtyDoor() {
  // The child is stopped first, so it cannot write into the directory while it is being removed.
  Kill();
  CloseAll();
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

void PtyDoor::CloseAll() {
  for (int* fd : {&consoleMaster_, &lineMaster_, &consoleSlave_, &lineSlave_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PtyDoor::WriteFile(const std::string& name, std::string_view bytes) const {
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PtyDoor::ReadFile(const std::string& name) const {
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  out << in.rdbuf();
  return out.str();
}

std::string PtyDoor::StandardError() const {
  std::ifstream in(root_ + "/stderr.log", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Opens the ptys the line mode calls for, prepares the arguments and environment, then forks. True
// means the fork worked; a failed chdir or exec shows up later as exit code 126 or 127.
bool PtyDoor::Start(const Launch& launch) {
  if (dir_.empty()) return false;
  lineMode_ = launch.line;
  lineAnswers_ = launch.lineAnswers;
  console_ = std::make_unique<VtermScreen>(
      launch.rows, launch.cols,
      launch.consoleCp437 ? VtermScreen::Charset::kCp437 : VtermScreen::Charset::kUtf8);
  const int lineRows = launch.lineRows > 0 ? launch.lineRows : launch.rows;
  lineScreen_ = std::make_unique<VtermScreen>(
      lineRows, launch.cols,
      launch.lineCp437 ? VtermScreen::Charset::kCp437 : VtermScreen::Charset::kUtf8);

  std::string name, lineSetting;
  // In stdio mode the caller's line is the child's terminal, so there is no console pty.
  if (launch.line != LineMode::kStdio &&
      !OpenPty(launch.rows, launch.cols, false, &consoleMaster_, &consoleSlave_, &name)) {
    failure_ = "openpty (console): " + std::string(std::strerror(errno));
    return false;
  }
  if (launch.line != LineMode::kNone) {
    // This overwrites name, which from here on is the path of the line's slave, for LOTMARA_LINE
    // and for the token in the arguments.
    if (!OpenPty(lineRows, launch.cols, true, &lineMaster_, &lineSlave_, &name)) {
      failure_ = "openpty (line): " + std::string(std::strerror(errno));
      return false;
    }
    lineSetting = launch.line == LineMode::kStdio ? "stdio" : name;
  }

  // Everything the child needs is prepared before fork: it only calls
  // async-signal-safe functions between fork and exec.
  std::vector<std::string> argv{launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  // The token must not itself occur in the device path, or the replacement would go on finding it
  // without end.
  if (!launch.lineToken.empty() && launch.line == LineMode::kDevice) {
    for (std::string& arg : argv)
      for (size_t at; (at = arg.find(launch.lineToken)) != std::string::npos;)
        arg.replace(at, launch.lineToken.size(), name);
  }
  const std::string workDir = launch.workDir.empty() ? dir_ : launch.workDir;
  std::vector<std::string> env = ChildEnvironment(launch, lineSetting);
  // argv and env must not change after this, since the child reads them through these pointers.
  std::vector<char*> argvp = Pointers(argv), envp = Pointers(env);
  std::string errPath = root_ + "/stderr.log";
  int tty = launch.line == LineMode::kStdio ? lineSlave_ : consoleSlave_;
  bool stdio = launch.line == LineMode::kStdio && !launch.errorsOnLine;
  std::vector<std::pair<int, int>> inherit = launch.inherit;
  std::vector<int> kept;
  for (const auto& [ours, theirs] : inherit) kept.push_back(theirs);
  // Sorted, because the child closes the gaps between these numbers in one upward pass.
  std::sort(kept.begin(), kept.end());

  pid_ = fork();
  if (pid_ < 0) {
    failure_ = "fork: " + std::string(std::strerror(errno));
    return false;
  }
  if (pid_ == 0) {
    // A blocked signal mask and ignored signals survive exec, so both are reset to keep the test
    // runner's settings out of the door.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    // A new session is needed before the child can take tty as its controlling terminal. It also
    // makes the child a group leader, which Kill relies on.
    setsid();
    ioctl(tty, TIOCSCTTY, 0);
    dup2(tty, 0);
    dup2(tty, 1);
    // In stdio mode errors go to a log unless the test wants them on the line, where they would
    // mix with the caller's output. If the log cannot be opened, they go to the terminal after
    // all.
    int err = stdio ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : tty;
    dup2(err >= 0 ? err : tty, 2);
    // Out of the way first, so that no child number overwrites another's source.
    for (auto& [ours, theirs] : inherit) ours = fcntl(ours, F_DUPFD, 512);
    // dup2 leaves close-on-exec off on the new number, so these descriptors stay open across exec.
    for (const auto& [ours, theirs] : inherit) dup2(ours, theirs);
    // Closes everything from 3 up except the kept numbers. With 5 and 7 kept it closes 3 to 4,
    // then 6, then 8 upwards, which also takes the temporary copies from 512 on.
    unsigned from = 3;
    for (int fd : kept) {
      if (static_cast<unsigned>(fd) > from) syscall(SYS_close_range, from, fd - 1U, 0U);
      from = std::max(from, fd + 1U);
    }
    syscall(SYS_close_range, from, ~0U, 0U);
    // _exit skips the exit handlers and buffered output copied from the test process, which would
    // otherwise run or be written twice.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // execve does not search PATH, and a relative program path is taken from workDir, as chdir has
    // already happened.
    execve(argvp[0], argvp.data(), envp.data());
    _exit(127);
  }
  return true;
}

// Writes as much as the pty accepts and pumps output in between. It gives up without a report
// after ten seconds or on an error, so a test sees lost input by the door's missing reaction.
void PtyDoor::WriteAll(int fd, std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!bytes.empty() && fd >= 0) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else if (MsLeft(deadline) == 0) {
      return;
    } else {
      PumpOnce(10);  // the child may be waiting for us to read before it reads
    }
  }
}

void PtyDoor::SendConsole(std::string_view keys) { WriteAll(consoleMaster_, keys); }
void PtyDoor::SendLine(std::string_view bytes) { WriteAll(lineMaster_, bytes); }

// Unlike HangUpLine, this leaves the test's own copy of the slave open.
void PtyDoor::CloseLineMaster() {
  if (lineMaster_ >= 0) close(lineMaster_);
  lineMaster_ = -1;
}

void PtyDoor::HangUpConsole() {
  for (int* fd : {&consoleMaster_, &consoleSlave_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PtyDoor::HangUpLine() {
  for (int* fd : {&lineMaster_, &lineSlave_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool PtyDoor::ReadMaster(int fd, std::string& bytes, VtermScreen& screen) {
  bool got = false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Ends on an empty pty as well as on an error, such as the one a hung-up pty gives.
    if (n <= 0) break;
    got = true;
    std::string_view chunk(buf, static_cast<size_t>(n));
    bytes.append(chunk);
    screen.Feed(chunk);
  }
  // Replies are taken even when they will not be sent, so they do not pile up in the screen.
  std::string replies = screen.TakeReplies();
  const bool silent = fd == lineMaster_ && !lineAnswers_;  // a terminal that never answers
  if (!replies.empty() && !silent) WriteAll(fd, replies);
  return got;
}

// Waits up to ms for output and returns true if bytes were read. With both masters closed, poll
// has nothing to watch and simply sleeps, so the waiting loops still keep their pace.
bool PtyDoor::PumpOnce(int ms) {
  pollfd fds[2];
  int n = 0;
  if (consoleMaster_ >= 0) fds[n++] = {consoleMaster_, POLLIN, 0};
  if (lineMaster_ >= 0) fds[n++] = {lineMaster_, POLLIN, 0};
  if (poll(fds, static_cast<nfds_t>(n), ms) <= 0) return false;
  bool got = false;
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (fds[i].fd == consoleMaster_) got |= ReadMaster(consoleMaster_, consoleBytes_, *console_);
    if (fds[i].fd == lineMaster_) got |= ReadMaster(lineMaster_, lineBytes_, *lineScreen_);
  }
  return got;
}

void PtyDoor::Pump(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // The body runs at least once, so Pump(0) still takes in what has already arrived.
  do {
    PumpOnce(static_cast<int>(MsLeft(deadline)));
  } while (MsLeft(deadline) > 0);
}

bool PtyDoor::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tested before the deadline, so a timeout of 0 checks once and output from the last pump
    // still counts.
    if (done()) return true;
    if (MsLeft(deadline) == 0) return false;
    // Waits at most 50 ms at a time, because a condition such as the child's exit need not produce
    // output that wakes poll.
    PumpOnce(static_cast<int>(std::min<int64_t>(MsLeft(deadline), 50)));
  }
}

bool PtyDoor::WaitForConsole(std::string_view text, int timeoutMs) {
  return WaitFor([&] { return console_->Contains(text); }, timeoutMs);
}

bool PtyDoor::WaitForLine(std::string_view text, int timeoutMs) {
  return WaitFor([&] { return lineScreen_->Contains(text); }, timeoutMs);
}

bool PtyDoor::WaitQuiet(int quietMs, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto quietSince = Clock::now();
  for (;;) {
    auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quietSince);
    if (quiet.count() >= quietMs) return true;
    if (MsLeft(deadline) == 0) return false;
    // Sleeps just for what is left of the quiet time: with quietMs 300 and 120 ms already quiet,
    // at most 180 ms. Output starts the count again.
    int wait = static_cast<int>(std::min<int64_t>(MsLeft(deadline), quietMs - quiet.count()));
    if (PumpOnce(wait)) quietSince = Clock::now();
  }
}

void PtyDoor::Reap() {
  // Once the exit code is known the child has been reaped, and its number may belong to another
  // process, so it is not waited for again.
  if (pid_ <= 0 || exitCode_) return;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return;
  // A child ended by a signal reports 128 plus its number, as shells do: signal 11 gives 139.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool PtyDoor::Running() {
  Reap();
  return pid_ > 0 && !exitCode_;
}

std::optional<int> PtyDoor::WaitExit(int timeoutMs) {
  // On a timeout the child is left running; Kill or the destructor ends it.
  if (!WaitFor([&] { return !Running(); }, timeoutMs)) return std::nullopt;
  while (PumpOnce(50)) {  // what the child wrote last is still in the ptys
  }
  return exitCode_;
}

void PtyDoor::Kill() {
  // Running reaps a child that has already ended, so no signal goes to a process number that is no
  // longer ours.
  if (!Running()) return;
  kill(-pid_, SIGKILL);  // the child leads its own session and process group
  // Reaches the child even if it has not yet got to setsid, when its group does not exist and the
  // first kill fails.
  kill(pid_, SIGKILL);
  int status = 0;
  // Records 137 (128 + 9) so that Reap does not wait again; cpuSeconds_ is not filled in on this
  // path.
  if (waitpid(pid_, &status, 0) == pid_) exitCode_ = 128 + SIGKILL;
}

std::string PtyDoor::Describe() const {
  std::string out = "child " + std::to_string(pid_) + ": " +
                    (exitCode_ ? "exited with " + std::to_string(*exitCode_) : "running") + "\n";
  // The console is left out in stdio mode, where no pty feeds it and it would be blank.
  if (console_ && lineMode_ != LineMode::kStdio) out += "--- sysop's console ---\n" + console_->Dump();
  if (lineScreen_ && lineMode_ != LineMode::kNone) out += "--- caller's screen ---\n" + lineScreen_->Dump();
  std::ifstream err(root_ + "/stderr.log", std::ios::binary);
  if (err) {
    std::ostringstream text;
    text << err.rdbuf();
    out += "--- standard error ---\n" + text.str();
  }
  return out;
}

}  // namespace lotmara::testing
