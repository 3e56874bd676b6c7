// The POSIX signals behind the console: the one place that sets a signal's
// action, and the break's signals as both front ends take them.
//
// The break's signals are SIGINT, SIGQUIT, SIGTERM and SIGHUP. One that was
// ignored when the program started stays ignored (SIGHUP under nohup,
// SIGINT and SIGQUIT in a background job or under a menu's
// `trap '' INT QUIT`), with one exception: SIGQUIT that the terminal's own
// quit key raised (si_code SI_KERNEL) is the operator's break whatever the
// caller ignored. Sent with kill, it stays ignored; and the rule is kept to
// SIGQUIT, since a hangup's SIGHUP comes from the kernel too.
#pragma once

#include <csignal>

namespace console {

// Whether the signal's action is now this plain handler (SIG_DFL, SIG_IGN).
bool AtDisposition(int signal, void (*disposition)(int));

// Sets the signal's action: the handler with the flags; while it runs, the
// signals in `blocked` are blocked too (none when nullptr).
void Catch(int signal, void (*handler)(int), int flags,
           const sigset_t* blocked = nullptr);
// As Catch, for a handler told how the signal came (SA_SIGINFO is added).
void CatchWithInfo(int signal, void (*handler)(int, siginfo_t*, void*), int flags);

// Calls `handler` for each break signal as above; `flags` as for Catch.
void CatchBreakSignals(void (*handler)(int), int flags);

// Adds the break signals to the set.
void AddBreakSignals(sigset_t& set);

}  // namespace console
