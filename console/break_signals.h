// The break's signals, SIGINT, SIGQUIT, SIGTERM and SIGHUP, as both front
// ends take them. One that was ignored when the program started stays
// ignored (SIGHUP under nohup, SIGINT and SIGQUIT in a background job or
// under a menu's `trap '' INT QUIT`), with one exception: SIGQUIT that the
// terminal's own quit key raised (si_code SI_KERNEL) is the operator's break
// whatever the caller ignored. Sent with kill, it stays ignored; and the
// rule is kept to SIGQUIT, since a hangup's SIGHUP comes from the kernel too.
#pragma once

#include <csignal>

namespace console {

// Whether the signal's action is now this plain handler (SIG_DFL, SIG_IGN).
bool AtDisposition(int signal, void (*disposition)(int));

enum class Restart { No, Yes };

// Calls `handler` for each break signal as above. Restart::Yes restarts a
// call that the signal interrupted, where the system restarts it.
void CatchBreakSignals(void (*handler)(int), Restart restart);

// Adds the break signals to the set.
void AddBreakSignals(sigset_t& set);

}  // namespace console
