/*
 * Sets signal actions through sigaction, both Catch forms ending in Install. CatchBreakSignals
 * reads each signal's present action before replacing it, so what was ignored decides what is
 * installed. The only state kept is quit_handler, through which the SIGQUIT filter reaches the
 * caller's handler.
 */
#include "console/posix/signals.h"

namespace console {
namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void (*quit_handler)(int) = nullptr;

// Taken only from the terminal's key: kill gives SI_USER (or SI_QUEUE).
void QuitFromTerminalKey(int signal, siginfo_t* info, void*) {
  if (info->si_code == SI_KERNEL) quit_handler(signal);
}

void Install(int signal, struct sigaction& action, const sigset_t* blocked) {
  if (blocked) {
    action.sa_mask = *blocked;
  } else {
    sigemptyset(&action.sa_mask);
  }
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

bool AtDisposition(int signal, void (*disposition)(int)) {
  struct sigaction now {};
  if (::sigaction(signal, nullptr, &now) != 0) return false;
  // The flag is tested first: with SA_SIGINFO set, the action is held in sa_sigaction and
  // sa_handler means nothing.
  return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == disposition;
}

void Catch(int signal, void (*handler)(int), int flags, const sigset_t* blocked) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  Install(signal, action, blocked);
}

void CatchWithInfo(int signal, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = flags | SA_SIGINFO;
  Install(signal, action, nullptr);
}

// Call it once: a second call would find SIGQUIT caught, not ignored, and install the plain
// handler without the filter.
void CatchBreakSignals(void (*handler)(int), int flags) {
  for (int signal : kBreakSignals) {
    const bool ignored = AtDisposition(signal, SIG_IGN);
    if (ignored && signal != SIGQUIT) continue;
    if (ignored) {
      // Set before the filter goes in, since a SIGQUIT may arrive at once and calls through it.
      quit_handler = handler;
      CatchWithInfo(signal, QuitFromTerminalKey, flags);
    } else {
      Catch(signal, handler, flags);
    }
  }
}

void AddBreakSignals(sigset_t& set) {
  for (int signal : kBreakSignals) sigaddset(&set, signal);
}

}  // namespace console
