// The command line's modes over the same passes as the dialogue: a scripted
// run with its preflight, the dry run, and recovery. Plain lines on standard
// output and error, a progress line only on a terminal, no screen of its own.
#pragma once

#include "app/command_line.h"

namespace app {

// Runs the mode the command line chose and ends the process.
[[noreturn]] void RunCommandLine(const CommandLine& line);

}  // namespace app
