// The terminal given back where no code of the run's own runs to the end: a
// signal that ends or stops the process, and std::terminate. The handlers
// use async-signal-safe calls only, on what PrepareHandback set before the
// run's modes went on. Here too are the flags of the signals that end a
// wait for a key (the break's, the resize's, the continue's).
#pragma once

#include <csignal>
#include <string>
#include <termios.h>

namespace console {

// The terminal's descriptor and its modes as found, set before the run's
// modes go on; from then on the terminal is owed back.
void PrepareHandback(int fd, const termios& found);
// Whether the run's modes may be on: owed again once they are set again
// after a stop, no longer once the terminal is given back.
void SetHandbackOwed(bool owed);
// Whether the screen's cursor stands past column 1.
void NoteMidLine(bool mid_line);
// The bytes that end the run's output: the default colours, a new line
// when `new_line` and the cursor stands past column 1, then the terminal's
// usual modes.
const std::string& EndBytes(bool new_line);

// The break (its calls not restarted), the resize and the continue, the
// stop unless it was ignored at start, every signal whose default ends the
// process where that default is still its action, and std::terminate.
void InstallHandlers();

// SIGWINCH (resized) and SIGCONT (continued after a stop) since the last
// call; both are cleared.
struct ViewEvents {
  bool resized = false;
  bool continued = false;
};
ViewEvents TakeViewEvents();
// Whether a break, a resize or a continue waits to be acted on.
bool WakePending();
// The signals whose handlers set what WakePending tests.
sigset_t WakeSignals();

}  // namespace console
