// Inside fs/ only: what the parts of fs/ that make no system call of their
// own (the DOS lookup) ask of this system. The platform's files give it.
#pragma once

#include <string>
#include <vector>

#include "fs/errors.h"
#include "fs/listing.h"

namespace fs {

class DriveMap;

// Whether a path of this system names its place from a root of its own
// ("/..." here; "C:\..." or "\\server\..." on Windows), not from the
// working directory.
bool IsAbsoluteSystemPath(const std::string& path);
// A path of this system that is not absolute, made so from `start`, the
// working directory the run began in.
std::string FromStart(const std::string& start, const std::string& path);

// The directory a typed drive letter names: the map's, where the system has
// no drive letters of its own; empty for none (15).
std::string TypedDriveRoot(char letter, const DriveMap& drives);

// Whether a typed path's leading "~" is the home directory, as a POSIX
// shell has it; where it isn't (Windows), "~" is a name like any other.
bool TypedTildeIsHome();

// 0 when `path` names an entry (not followed); 2 (kFileNotFound) when
// nothing has that name; another failure when the look can't tell.
Failure LookUpEntry(const std::string& path);

// ListRecordFiles's files as listed, appended to `found` in no order; the
// first failure stops the listing.
Failure AppendRecordFiles(const Directory& directory, std::string_view extension,
                          std::vector<FoundEntry>& found);

// The names of the directory's entries but "." and "..", as read; false
// when it can't be opened or read to its end.
bool EntryNames(const std::string& directory, std::vector<std::string>& names);

// The whole of a regular file: 0; 2 (kFileNotFound) when nothing is there
// (no such name, or no directory on the way); 5 with no system error behind
// it for something that is not a regular file; otherwise the failure of the
// call that stopped it. A FIFO under the name is not waited on.
Failure ReadWholeFile(const std::string& path, std::string& text);

// The system's words for the error behind a failure.
std::string SystemErrorWords(int error);
// The words for a failure of this code whatever error is behind it, where
// the system's would not match the code ("File not found" for status 3);
// empty where the error's own say it.
std::string CodeOwnWords(FailureCode code);

}  // namespace fs
