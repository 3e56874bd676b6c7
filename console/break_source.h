// The operator's break, one source for both front ends: the dialogue acts
// on it at its next key read or write, the command line between two files.
// Where it comes from is the platform's (on POSIX the signals SIGINT,
// SIGQUIT, SIGTERM and SIGHUP; see console/posix/signals.h). Safe to test
// at any moment; nothing here blocks.
#pragma once

namespace console {

// Whether a system call the break interrupts is made again, where the
// system does that: the command line finishes a file operation under way;
// the dialogue wants a blocked wait on its terminal to return at once.
enum class Restart { No, Yes };

// From now on the platform's break requests a break. Called again, it sets
// the restart rule anew; a break already requested stays.
void ListenForBreak(Restart restart);

// Whether a break has been requested and not taken.
bool BreakPending();

// Tests and clears the request.
bool TakeBreakRequest();

// A break from inside the program, as when the terminal went away.
void RequestBreak();

// From now on the notice that another process wants a file the run holds a
// lease on (SIGIO on Linux, whose default ends the process) neither ends the
// run nor interrupts a call: the run keeps a lease to the close and reads its
// state itself. Every mode calls it before its first lease, the dry run's
// preflight included. Nothing where the system gives no such notice.
void IgnoreLeaseNotices();

}  // namespace console
