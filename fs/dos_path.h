// Paths as the board's own platform resolves them, on this system: each
// component is found as written, else as the one entry whose name differs
// from it only in case; blanks at the end of a component are dropped; a
// leading "~" is the home directory (on POSIX systems only: on Windows it is
// a name); a drive letter is a directory that the operator's map file names
// (on Windows, the system's own drive).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fs/errors.h"

namespace fs {

// Where a typed path's text came from. The dialogue's is in the board's 8-bit
// set, where the accented small letters pair with their capitals as A-Z with
// a-z; a command line's is in the system's own spelling, and only A-Z pair.
enum class TypedText { Dialogue, System };

// Whether two names as this system spells them are one without regard to
// case as the dialogue's typed path finds them: A-Z and the board's accented
// letters (Ç ç Ü ü É é Ä ä Å å Æ æ Ö ö Ñ ñ) pair with their capitals. A name
// the 8-bit set can't spell pairs A-Z alone.
bool SameNameInBoardCase(std::string_view a, std::string_view b);

// The directories that drive letters stand for.
class DriveMap {
 public:
  // The directory of a letter in either case; empty when it has none.
  const std::string& Root(char letter) const;
  // False, and the map unchanged, when the letter has a directory already.
  bool Add(char letter, std::string root);

  // Where ReadDriveMap found it: the file it read, empty where it read none,
  // and every place it looked; both empty for a map it did not read.
  std::string ReadFrom;
  std::vector<std::string> LookedIn;

 private:
  std::array<std::string, 26> roots_;
};

// Lines for standard error, each naming a map line that was ignored.
using Complaints = std::vector<std::string>;

// The map file's text: one drive a line, "G: /srv/bbs/g", a letter, a colon
// and an absolute directory (the rest of the line, blanks around it dropped).
// Empty lines and lines whose first character other than a blank is "#" say
// nothing. Any other line, a relative directory and a letter met a second
// time are named in `complaints`, with `source` and the line's number, and
// ignored.
DriveMap ParseDriveMap(std::string_view text, std::string_view source,
                       Complaints& complaints);

// The operator's map file: $XDG_CONFIG_HOME/restamp/drives (or
// ~/.config/restamp/drives when that is unset or not absolute) if there is
// one, else /etc/restamp/drives. No file: an empty map and no complaint. A
// file that is there but can't be read is a complaint and an empty map, never
// the other file's letters.
DriveMap ReadDriveMap(Complaints& complaints);

// The line for a drive letter the map doesn't name: the map file it was
// read from, or the places ReadDriveMap looked for one ("restamp: H: is no
// drive of the map /etc/restamp/drives").
std::string UnmappedDriveWords(const DriveMap& map, char letter);

// $HOME, else the home directory of the user's password entry; empty when
// neither names one.
std::string HomeDirectory();

struct ResolvedPath {
  FailureCode Code = 0;  // 0, or why the path names no place
  std::string Path;      // this system's path, when Code is 0
  std::string Problem;   // a line for standard error when a name was ambiguous
};

// A typed path ("\" or "/" as separator) as a path of this system. A leading
// letter and ":" is the drive's directory from `drives` (15 when it has
// none), and what follows it is taken from there; a leading "~" alone or
// before a separator is the home directory (3 when there is none), where
// the system has "~" (not Windows); a
// relative path is taken from `start` (3 when `start` is empty, as when the
// start directory couldn't be read). Each component that has no entry of its
// exact name is replaced by the one entry whose name equals it without regard
// to case; when two or more do, the path names nothing certain: 3, and
// Problem names them. A component that isn't found at all, or whose
// directory can't be searched, is kept as written, so that the caller's own
// call reports the system's error. Never changes anything.
ResolvedPath ResolveTypedPath(std::string_view typed, const std::string& start,
                              const DriveMap& drives, TypedText text);

}  // namespace fs
