// Where the run is and goes: the working directory, the directories the
// operator names (typed in the dialogue, or given as paths of this system),
// and which directory or file a path names. A call interrupted by a signal
// is made again, so a break never fails the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/dos_path.h"
#include "fs/errors.h"

namespace fs {

// The working directory as found; "/" when it can't be read. Never fails.
std::string CurrentDirectory();
// The working directory as found; empty when it can't be read (removed, or
// deeper than the system can name). Never fails.
std::string WorkingDirectory();

// Changes to a directory of this system, such as the one CurrentDirectory gave.
Failure ChangeDirectory(const std::string& path);

// How a path is read: as the operator typed it in the dialogue (8-bit text,
// "\\" or "/" as separator, a drive letter fails with 15), typed so on the
// command line (the same, in this system's own spelling), or as a path of
// this system, taken as it is.
enum class PathForm { Typed, TypedHere, System };

// How the command line reads its BASE: where the system has no drive
// letters, one that begins with a letter and ":" and names no existing
// path is TypedHere (the drive map, "\\", the lookup without case); any
// other is System.
PathForm CommandLineForm(std::string_view base);

// The path of this system that `path` names; a relative one is taken from
// `start` (3 when `start` is empty), so that every call names the same place
// whatever the working directory is now. A typed one (8-bit text, "\" or "/"
// as separator) is found as fs/dos_path.h resolves it with `drives`: a drive
// letter the map doesn't name gives 15; where a name was ambiguous (3),
// `problem` receives a line for standard error.
Failure ResolvePath(std::string_view path, PathForm form, const std::string& start,
                    const DriveMap& drives, std::string& resolved,
                    std::string* problem = nullptr);

// The subdirectory `sub` of `base` as this system names it, found as the
// dialogue finds its pass directories (for a typed base: base + "\\" + sub,
// typed). A component not found at all is kept as written.
Failure ResolveSubdirectory(std::string_view base, PathForm form, std::string_view sub,
                            const std::string& start, const DriveMap& drives,
                            std::string& resolved, std::string* problem = nullptr);

// Whether both paths name one directory (through links): the same device
// and inode. False when either is no directory.
bool SameDirectory(const std::string& a, const std::string& b);

// Which directory or file it is: two are one when both numbers agree.
struct Identity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const Identity&) const = default;
};
// What a path names now, followed as given.
Failure IdentifyPath(const std::string& path, Identity& out);

// How this system shows paths to the operator: the separator between a
// directory and a name ('/', or '\\' on Windows), and a directory and a name
// joined by it (none added after a directory that ends in one).
char ShownSeparator();
std::string ShownPath(std::string_view directory, std::string_view name);

// Whether a name read from outside (the journal) is one plain name of a
// directory's entry on this system: not empty, not "." or "..", and holding
// no separator, drive or stream of the system's ("/"; on Windows also "\"
// and ":"), nor a NUL. Such a name can't lead out of its directory.
bool IsPlainName(std::string_view name);

// The command that cuts `file` to `length` bytes, as this system's operator
// gives it ("truncate -s LENGTH FILE" here).
std::string CutCommand(std::string_view file, std::int64_t length);

// A word as this system's command shell reads it: quoted when it holds
// anything but plain name characters.
std::string ShellWord(std::string_view text);

// How many files the process may hold open at once.
std::size_t OpenFileLimit();

}  // namespace fs
