// The program's one pass: consent, the four answers, confirmation, the HDR
// and IDX passes, the totals. Every end goes through runend::EndRun.
#pragma once

namespace app {

[[noreturn]] void RunSequence();

}  // namespace app
