// The Windows break source's event: set with the break request, so that a
// wait for a key ends at once when a break comes.
#pragma once

#include <windows.h>

namespace console {

// A manual-reset event, set while a break is pending.
HANDLE BreakEvent();

}  // namespace console
