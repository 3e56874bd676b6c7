// Inside fs/windows/ only: a directory's entries as the system stores them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "fs/directory.h"
#include "fs/errors.h"

namespace fs::windows {

// Calls `each` for every entry of `directory` but "." and "..", with its
// long name and what the listing tells of it. Listed by "*" and compared by
// the caller, never by a pattern: a pattern also matches the 8.3 short
// names, so "*.HDR" would find "LONGNAME.HDRX" by its "LONGNA~1.HDR". The
// first failure of `each`, or of the listing, ends it.
Failure EachEntry(const std::string& directory,
                  const std::function<Failure(const WIN32_FIND_DATAW&, const std::string&)>& each);

// The path of `name` of the directory: composed onto its whole path where
// it is held, the name alone (from the working directory) where not.
std::string In(const Directory& directory, const std::string& name);

}  // namespace fs::windows
