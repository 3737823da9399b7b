/*
 * Lends a terminal to another program and blocks until it ends. The descriptor actions and signal
 * attributes are prepared first; SignalsIgnored then spans just the spawn and the wait, and its
 * destructor restores the saved signal actions before the attributes are destroyed.
 */
#include "system/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "system/terminal.h"

extern char** environ;

namespace lotmara {

namespace {

// The signals ignored while the program runs, restored afterwards.
class SignalsIgnored {
 public:
  SignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &ignore, &old_[i]);
  }
  ~SignalsIgnored() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  SignalsIgnored(const SignalsIgnored&) = delete;
  SignalsIgnored& operator=(const SignalsIgnored&) = delete;

 private:
  static constexpr int kCount = 3;
  static constexpr int kSignals[kCount] = {SIGINT, SIGQUIT, SIGTSTP};
  struct sigaction old_[kCount] {};
};

}  // namespace

bool RunOnTerminal(const std::string& terminalPath, const std::string& program,
                   std::string_view greeting) {
  const Fd tty = OpenTerminal(terminalPath);
  if (!tty) return false;
  ssize_t ignored = ::write(tty.get(), greeting.data(), greeting.size());
  (void)ignored;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The terminal was opened close-on-exec, so the program keeps it only through these copies,
  // which dup2 makes without that flag.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&files, tty.get(), fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this set the program would inherit the
  // SIG_IGN that SignalsIgnored installs before the spawn.
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  {
    const SignalsIgnored ignoring;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &files, &attr, argv, environ) == 0) {
      int status = 0;
      // A handler for some other signal can interrupt the wait; without the retry this would
      // return while the program still runs.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return true;
}

}  // namespace lotmara
