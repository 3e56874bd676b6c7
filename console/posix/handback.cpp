#include "console/posix/handback.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <unistd.h>

#include "console/break_source.h"
#include "console/posix/signals.h"
#include "console/renderer.h"

namespace console {
namespace {

// Set by SIGWINCH and SIGCONT; cleared when the view is painted again.
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t continued = 0;

// What a signal handler needs to give the terminal back with
// async-signal-safe calls only, all prepared before the modes change.
// `owed` publishes the rest: stored with release once they are set, taken
// with acquire by the handler. volatile sig_atomic_t would not do: it
// orders nothing against the plain stores of the descriptor, the modes and
// the bytes, which the compiler may then move after the flag's, and the
// handler may run on another thread (a fault in a helper thread,
// std::terminate there). A lock-free atomic is safe in a handler.
struct Handback {
  int fd = -1;
  termios found{};
  std::atomic<bool> owed{false};      // the run's modes may be on
  std::atomic<bool> mid_line{false};  // the cursor is not at column 1
};
static_assert(std::atomic<bool>::is_always_lock_free);
Handback handback;
// The bytes that end the run's output: the default colours, then (in the
// second) a new line, then the terminal's usual modes.
std::string end_bytes[2];
void (*earlier_terminate)() = nullptr;

void NoteResize(int) { resized = 1; }
void NoteContinue(int) { continued = 1; }

void GiveBackFromHandler() {
  // Taken once: a second handler, or one on another thread, finds it given.
  if (!handback.owed.exchange(false, std::memory_order_acquire)) return;
  const std::string& bytes =
      end_bytes[handback.mid_line.load(std::memory_order_relaxed) ? 1 : 0];
  // The descriptor is non-blocking: a terminal that takes no output makes
  // this one try fail, never wait.
  (void)!::write(handback.fd, bytes.data(), bytes.size());
  ::tcsetattr(handback.fd, TCSANOW, &handback.found);
}

// A signal that ends the process: the terminal given back, then the same
// signal at its default action (SA_RESETHAND put it back), so that whoever
// waits for the process sees what ended it.
void EndBySignal(int signal) {
  const int saved = errno;
  GiveBackFromHandler();
  ::raise(signal);  // not blocked here (SA_NODEFER): it ends the process
  errno = saved;
}

void CatchStop(int);

void InstallStopHandler() { Catch(SIGTSTP, CatchStop, SA_RESTART); }

// A stop asked for from outside: the shell gets its terminal as it gave it,
// the process stops as by default, and once continued the run takes the
// terminal again (SIGCONT) at its next console operation.
void CatchStop(int) {
  const int saved = errno;
  GiveBackFromHandler();
  ::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until continued
  InstallStopHandler();
  continued = 1;
  errno = saved;
}

void EndByTerminate() {
  GiveBackFromHandler();
  if (earlier_terminate) earlier_terminate();
  std::abort();
}

// Every other signal whose default action ends the process, but SIGKILL,
// and SIGPIPE and SIGXFSZ, which the program ignores. The real-time signals
// are added at run time.
constexpr int kEndingSignals[] = {
    SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
    SIGPWR,  SIGSYS,  SIGSTKFLT, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS,
    SIGFPE,  SIGILL,
};

// The ending signals are taken over only from their default action: one
// ignored at start stays ignored.
void CatchEnding(int signal) {
  if (!AtDisposition(signal, SIG_DFL)) return;
  // Nothing else runs in between; the signal itself is let through again
  // once its default is back.
  sigset_t blocked;
  sigfillset(&blocked);
  sigdelset(&blocked, signal);
  Catch(signal, EndBySignal, SA_RESETHAND | SA_NODEFER, &blocked);
}

}  // namespace

void PrepareHandback(int fd, const termios& found) {
  end_bytes[0] = std::string(Sgr(kTerminalDefault)) + kGiveBackModes;
  end_bytes[1] = std::string(Sgr(kTerminalDefault)) + "\r\n" + kGiveBackModes;
  handback.fd = fd;
  handback.found = found;
  handback.owed.store(true, std::memory_order_release);
}

void SetHandbackOwed(bool owed) { handback.owed.store(owed, std::memory_order_release); }

void NoteMidLine(bool mid_line) { handback.mid_line.store(mid_line, std::memory_order_relaxed); }

const std::string& EndBytes(bool new_line) {
  return end_bytes[new_line && handback.mid_line.load(std::memory_order_relaxed) ? 1 : 0];
}

void InstallHandlers() {
  // Ctrl-Break's stand-ins: the quit key and the signals that ask a program
  // to stop. No restart, so that a blocked poll, read or write returns and
  // the break is acted on at once.
  ListenForBreak(Restart::No);
  // SA_RESTART: a resize or a stop must not fail a file operation of the
  // pass; a wait for a key ends anyway (ppoll is never restarted).
  Catch(SIGWINCH, NoteResize, SA_RESTART);
  Catch(SIGCONT, NoteContinue, SA_RESTART);
  if (!AtDisposition(SIGTSTP, SIG_IGN)) InstallStopHandler();
  for (int signal : kEndingSignals) CatchEnding(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) CatchEnding(signal);
  earlier_terminate = std::set_terminate(EndByTerminate);
}

ViewEvents TakeViewEvents() {
  ViewEvents events{resized != 0, continued != 0};
  resized = 0;
  continued = 0;
  return events;
}

bool WakePending() { return BreakPending() || resized || continued; }

sigset_t WakeSignals() {
  sigset_t set;
  sigemptyset(&set);
  AddBreakSignals(set);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace console
