// The program's one pass: consent, the four answers, confirmation, the HDR
// and IDX passes, the totals. Every end goes through runend::EndRun.
#pragma once

#include "fs/dos_path.h"
#include "runend/runend.h"

namespace app {

// Takes the terminal and holds the dialogue on it, the typed base read with
// `drives`. `notes`, lines kept for its end before it began (the drive
// map's), come first among them; `last_step`, when given, runs after them,
// before the exit (runend::EndRun).
[[noreturn]] void RunSequence(runend::Notes notes, fs::DriveMap drives,
                              void (*last_step)(int status) = nullptr);

}  // namespace app
