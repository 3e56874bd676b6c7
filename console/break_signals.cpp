/*
 * Points the break signals at one handler, reading each one's disposition first so that an ignored
 * signal is skipped. An ignored SIGQUIT instead gets a filter that passes on just the terminal
 * key's signal.
 */
#include "console/break_signals.h"

namespace console {
namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void (*quit_handler)(int) = nullptr;

// Taken only from the terminal's key: kill gives SI_USER (or SI_QUEUE).
void QuitFromTerminalKey(int signal, siginfo_t* info, void*) {
  if (info->si_code == SI_KERNEL) quit_handler(signal);
}

}  // namespace

bool AtDisposition(int signal, void (*disposition)(int)) {
  struct sigaction now {};
  if (::sigaction(signal, nullptr, &now) != 0) return false;
  // With SA_SIGINFO set, sa_handler isn't the member in use, so the flag is tested first.
  return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == disposition;
}

void CatchBreakSignals(void (*handler)(int), Restart restart) {
  for (int signal : kBreakSignals) {
    const bool ignored = AtDisposition(signal, SIG_IGN);
    if (ignored && signal != SIGQUIT) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart == Restart::Yes ? SA_RESTART : 0;
    if (ignored) {
      // Stored before sigaction installs the filter, which calls it without a null test.
      quit_handler = handler;
      action.sa_sigaction = QuitFromTerminalKey;
      action.sa_flags |= SA_SIGINFO;
    } else {
      action.sa_handler = handler;
    }
    ::sigaction(signal, &action, nullptr);
  }
}

void AddBreakSignals(sigset_t& set) {
  for (int signal : kBreakSignals) sigaddset(&set, signal);
}

}  // namespace console
