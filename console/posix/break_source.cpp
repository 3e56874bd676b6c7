// The break source on POSIX: the break's signals (console/posix/signals.h)
// set one flag.
#include "console/break_source.h"

#include <csignal>

#include "console/posix/signals.h"

namespace console {
namespace {

// Set from the signal handlers and by RequestBreak; cleared only by
// TakeBreakRequest.
volatile std::sig_atomic_t break_requested = 0;

void OnBreakSignal(int) { break_requested = 1; }

}  // namespace

void ListenForBreak(Restart restart) {
  CatchBreakSignals(OnBreakSignal, restart == Restart::Yes ? SA_RESTART : 0);
}

bool BreakPending() { return break_requested != 0; }

bool TakeBreakRequest() {
  if (!break_requested) return false;
  break_requested = 0;
  return true;
}

void RequestBreak() { break_requested = 1; }

void IgnoreLeaseNotices() { Catch(SIGIO, SIG_IGN, 0); }

}  // namespace console
