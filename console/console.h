// The run's only channel to the operator: a colour text screen and a
// keyboard, on the terminal the program was started from (console/device.h;
// on POSIX /dev/tty), never on standard input or output. The front end owns
// the terminal and the Session (console/session.h) that draws on it and
// reads its keys. No operation fails; each key read and each write ends
// with the break check, which ends the run with status 255, through the
// front end's EndOfRun, when the break key was pressed (Ctrl-\, or SIGINT,
// SIGQUIT, SIGTERM, SIGHUP), or when the terminal went away. The screen
// keeps its size from the taking on; a resized or continued terminal is
// painted again as a view of it.
#pragma once

#include <memory>

#include "console/device.h"

namespace console {

// Takes over the terminal for the run: from here on a signal that ends or
// stops the process, and std::terminate, give back its modes, its default
// colours and a line of its own; every other end is the front end's, which
// gives it back (Terminal::GiveBack) before the report. Without a terminal
// it writes one line to standard error and ends the process with a
// non-zero status.
std::unique_ptr<Terminal> TakeTerminal();

}  // namespace console
