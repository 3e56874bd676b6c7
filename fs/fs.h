// The file-system operations the run relies on, with the conventions of the
// board's original platform mapped onto this system's, one header a
// concept; this one names them all. Every operation that can fail yields a
// Failure: the run's own code and the system error behind it (fs/errors.h).
// None undoes anything, and none ever replaces an existing file. The system
// calls live in the platform's own files (fs/posix/), which the build picks.
#pragma once

#include "fs/base_lock.h"
#include "fs/descriptor.h"
#include "fs/directory.h"
#include "fs/erase.h"
#include "fs/errors.h"
#include "fs/file.h"
#include "fs/flush.h"
#include "fs/listing.h"
#include "fs/paths.h"
#include "fs/rename.h"
#include "fs/rights.h"
