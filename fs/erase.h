// Erasing files. A temporary copy's space may be given back later, by a
// thread of the pass (fs/flush.h's HelperThreads), out of the run's way.
#pragma once

#include <string>

#include "fs/directory.h"
#include "fs/errors.h"

namespace fs {

// Erases a file of the directory; its space is freed at once.
Failure Erase(const Directory& directory, const std::string& name);
inline Failure Erase(const std::string& name) { return Erase(Directory::Working(), name); }

// Whether the directory's file system lets an erased file be held open
// until its space is freed, leaving no trace (not NFS).
bool ErasedFilesMayBeHeld(const Directory& directory);
inline bool ErasedFilesMayBeHeld() { return ErasedFilesMayBeHeld(Directory::Working()); }

// Erases a file of the program's own, by its path; a missing one is no
// failure.
Failure EraseOwnFile(const std::string& path);

}  // namespace fs
