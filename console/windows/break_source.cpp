// The break source on Windows: the console's control events, which the
// system delivers on a thread of its own, set one flag and an event.
// Ctrl-Break always arrives; Ctrl-C only where processed input is on (the
// command line) and, under wine, always; the console's closing too, and
// then the handler holds the process for as long as the system lets it, so
// that the run can finish its group and end itself.
#include "console/break_source.h"

#include <atomic>

#include "console/windows/break_event.h"

namespace console {
namespace {

std::atomic<bool> break_requested{false};

void Request() {
  break_requested = true;
  ::SetEvent(BreakEvent());
}

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Request();
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns; the run ends itself first if
      // the system waits long enough.
      Request();
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

HANDLE BreakEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Windows restarts nothing: a wait the break must end waits on the event.
void ListenForBreak(Restart) {
  static const bool installed = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
  (void)installed;
  BreakEvent();
}

bool BreakPending() { return break_requested; }

bool TakeBreakRequest() {
  if (!break_requested.exchange(false)) return false;
  ::ResetEvent(BreakEvent());
  return true;
}

void RequestBreak() { Request(); }

// Share modes, not leases, keep other processes out there.
void IgnoreLeaseNotices() {}

}  // namespace console
