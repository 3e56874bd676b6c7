/*
 * Opens the operator's terminal and switches it to the dialogue's modes in one step, so a caller
 * never sees a null or untaken one.
 */
#include "console/console.h"

#include <cstdio>
#include <cstdlib>

#include "runend/exit_status.h"

namespace console {

std::unique_ptr<Terminal> TakeTerminal() {
  std::string reason;
  std::unique_ptr<Terminal> terminal = OpenTerminal(TerminalUse::Dialogue, reason);
  if (!terminal) {
    std::fprintf(stderr,
                 "restamp: no terminal to talk to its operator (%s)\n",
                 reason.c_str());
    // Skips atexit handlers and static destructors; the message above is already out, since stderr
    // is unbuffered.
    std::_Exit(runend::kNoTerminal);
  }
  terminal->Take(fs::LocaleEncoding());
  return terminal;
}

}  // namespace console
