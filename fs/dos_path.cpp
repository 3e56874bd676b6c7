/*
 * Turns a typed path with drive letters and backslashes into a path of this system, one component
 * at a time, and builds the drive table it may start from. ReadDriveMap picks a map file and
 * ParseDriveMap turns its text into a DriveMap; ResolveTypedPath takes such a map, finds the
 * starting place and walks down, listing a directory only when a name isn't there as written.
 * Problems go back as codes or lines of text; nothing is printed here.
 */
#include "fs/dos_path.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fs/codepage.h"
#include "fs/name_list.h"
#include "fs/paths.h"
#include "fs/system.h"

namespace fs {
namespace {

// Setting bit 0x20 folds A-Z onto a-z; bytes from 0x80 up land at 0xA0 or above, past 'z', so none
// passes for a letter.
bool IsLetter(char c) {
  const auto lower = static_cast<unsigned char>(c) | 0x20;
  return lower >= 'a' && lower <= 'z';
}

bool NamesDrive(std::string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

std::string_view TrimEnd(std::string_view text, std::string_view blanks) {
  while (!text.empty() && blanks.find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  return TrimEnd(text, " \t\r");
}

// Joined as the system shows it, since the result also goes into messages.
std::string Joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  // An empty directory would give a path from the root, so callers rule that out before joining.
  if (path.empty() || (path.back() != '/' && path.back() != ShownSeparator())) {
    path += ShownSeparator();
  }
  return path.append(name);
}

// The capital of a letter of the 8-bit set (A-Z and the eight accented
// letters that have one), or the byte itself.
std::uint8_t Cp437Capital(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
  switch (c) {
    case 0x87: return 0x80;  // c cedilla
    case 0x81: return 0x9A;  // u diaeresis
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a diaeresis
    case 0x86: return 0x8F;  // a ring
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o diaeresis
    case 0xA4: return 0xA5;  // n tilde
    default: return c;
  }
}

// System text folds below 0x80 only, since higher bytes may be parts of one character: in UTF-8
// "ä" is C3 A4, and the table's A4 to A5 would make it "å".
std::string Capitals(std::string_view text, TypedText kind) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (kind == TypedText::Dialogue || byte < 0x80) {
      c = static_cast<char>(Cp437Capital(byte));
    }
  }
  return out;
}

// An entry's name in the typed text's terms, in capitals; none when it
// can't be spelled there, so it can't match.
std::optional<std::string> CapitalsOfEntry(std::string_view name,
                                           TypedText kind) {
  if (kind == TypedText::System) return Capitals(name, kind);
  const std::optional<std::string> board = FromSystemText(name, LocaleEncoding());
  if (!board) return std::nullopt;
  return Capitals(*board, kind);
}

// Names go on one line of standard error, whatever bytes they hold.
std::string Printable(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string ListOfNames(std::vector<std::string> names) {
  for (std::string& name : names) name = Printable(name);
  return JoinedNames(names);
}

enum class Lookup { Found, NotFound, CannotLook };

// The entries of `directory` whose names equal `typed` without regard to
// case. A listing that fails part way can't tell one match from two.
Lookup MatchesInAnyCase(const std::string& directory, std::string_view typed,
                        TypedText kind, std::vector<std::string>& matches) {
  std::vector<std::string> names;
  if (!EntryNames(directory, names)) return Lookup::CannotLook;
  const std::string wanted = Capitals(typed, kind);
  // An entry without a spelling compares as an empty optional, which equals no string. Sorting
  // then makes the order in messages independent of the listing's.
  for (std::string& name : names) {
    if (CapitalsOfEntry(name, kind) == wanted) matches.push_back(std::move(name));
  }
  std::sort(matches.begin(), matches.end());
  return matches.empty() ? Lookup::NotFound : Lookup::Found;
}

std::string ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const std::string home = HomeDirectory();
  return home.empty() ? "" : Joined(home, ".config");
}

// Where a typed path begins: a drive's directory, the home directory, the
// root or the start directory. `rest` loses the part that named it.
FailureCode PlaceItStartsFrom(std::string_view& rest, const std::string& start,
                              const DriveMap& drives, std::string& place) {
  // A drive is tested first and loses just its two characters: "G:x" and "G:/x" both go on from
  // the drive's directory, as the walk skips the empty component before the slash.
  if (NamesDrive(rest)) {
    place = TypedDriveRoot(rest.front(), drives);
    rest.remove_prefix(2);
    return place.empty() ? code::kInvalidDrive : 0;
  }
  // "~bob" is an ordinary name, but "~ /x" counts as home: only the "~" is removed, and the blank
  // left before the slash trims to nothing and is skipped.
  if (TypedTildeIsHome() && TrimEnd(rest.substr(0, rest.find('/')), " ") == "~") {
    place = HomeDirectory();
    rest.remove_prefix(1);
    return place.empty() ? code::kPathNotFound : 0;
  }
  if (!rest.empty() && rest.front() == '/') {
    place = std::string(1, ShownSeparator());
    return 0;
  }
  // Taken from "/" instead, it could name another file base.
  place = start;
  return place.empty() ? code::kPathNotFound : 0;
}

}  // namespace

bool SameNameInBoardCase(std::string_view a, std::string_view b) {
  const std::optional<std::string> board_a = FromSystemText(a, LocaleEncoding());
  const std::optional<std::string> board_b = FromSystemText(b, LocaleEncoding());
  if (board_a && board_b) {
    return Capitals(*board_a, TypedText::Dialogue) == Capitals(*board_b, TypedText::Dialogue);
  }
  // One unspellable name puts both on the A-Z rule, so the two sides are always folded alike.
  return Capitals(a, TypedText::System) == Capitals(b, TypedText::System);
}

const std::string& DriveMap::Root(char letter) const {
  static const std::string none;
  if (!IsLetter(letter)) return none;
  return roots_[(static_cast<unsigned char>(letter) | 0x20) - 'a'];
}

// An empty slot means the letter is unmapped, so an empty `root` would return true and map
// nothing; ParseDriveMap never passes one.
bool DriveMap::Add(char letter, std::string root) {
  if (!IsLetter(letter)) return false;
  std::string& slot = roots_[(static_cast<unsigned char>(letter) | 0x20) - 'a'];
  if (!slot.empty()) return false;
  slot = std::move(root);
  return true;
}

DriveMap ParseDriveMap(std::string_view text, std::string_view source,
                       Complaints& complaints) {
  DriveMap map;
  std::array<int, 26> line_of{};
  int number = 0;
  while (!text.empty()) {
    // Both clamps serve a last line without a newline: for "G: /a", `find` gives npos, `end`
    // becomes 5, and removing min(6, 5) characters empties the text and ends the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::string where =
        "restamp: " + std::string(source) + ":" + std::to_string(number) + ": ";
    // A line that names no drive gets an empty root, so one test refuses both faults. A NUL is
    // refused because a path handed to the system as a C string would end there.
    std::string_view root = NamesDrive(line) ? Trim(line.substr(2)) : "";
    if (root.empty() || root.front() != '/' ||
        root.find('\0') != std::string_view::npos) {
      complaints.push_back(where + "ignored, not \"G: /directory\": " +
                           Printable(line));
      continue;
    }
    // "/srv/bbs/g/" loses its last slash; "//" trims to nothing and becomes "/" again.
    root = root.size() > 1 ? TrimEnd(root, "/") : root;
    if (root.empty()) root = "/";
    const char letter = static_cast<char>(Cp437Capital(
        static_cast<std::uint8_t>(line.front())));
    // The letter is a capital by now, so the index is 0 to 25. The number is stored only after Add
    // succeeds, so every repeat names the line that holds the mapping.
    int& first = line_of[letter - 'A'];
    if (!map.Add(letter, std::string(root))) {
      complaints.push_back(where + "ignored, " + letter +
                           ": is mapped already on line " +
                           std::to_string(first));
      continue;
    }
    first = number;
  }
  return map;
}

DriveMap ReadDriveMap(Complaints& complaints) {
  std::vector<std::string> places;
  if (const std::string config = ConfigHome(); !config.empty()) {
    places.push_back(Joined(config, "restamp/drives"));
  }
  places.push_back("/etc/restamp/drives");
  DriveMap map;
  for (const std::string& path : places) {
    std::string text;
    const Failure failure = ReadWholeFile(path, text);
    if (failure == 0) {
      map = ParseDriveMap(text, path, complaints);
      // Set after the assignment, which replaces the whole map. The first file read ends the
      // search, even if all its lines were ignored.
      map.ReadFrom = path;
      break;
    }
    // Only a missing file leads on to the next place; any other failure stops here, with ReadFrom
    // set so that UnmappedDriveWords names this file.
    if (failure.Code == code::kFileNotFound) continue;
    map.ReadFrom = path;
    complaints.push_back("restamp: " + path + ": " +
                         (failure.Error == 0 ? "not a regular file"
                                             : SystemErrorWords(failure.Error)) +
                         "; no drive letter is mapped");
    break;
  }
  map.LookedIn = std::move(places);
  return map;
}

std::string UnmappedDriveWords(const DriveMap& map, char letter) {
  const std::string drive = std::string(1, static_cast<char>(Cp437Capital(
                                               static_cast<std::uint8_t>(letter)))) + ":";
  if (!map.ReadFrom.empty()) return "restamp: " + drive + " is no drive of the map " + map.ReadFrom;
  if (map.LookedIn.empty()) return "restamp: " + drive + " is no drive: no drive map was read";
  std::string places;
  for (std::size_t i = 0; i < map.LookedIn.size(); ++i) {
    // Two places read "A or B", three would read "A, B or C".
    places += (i == 0 ? "" : i + 1 == map.LookedIn.size() ? " or " : ", ") + map.LookedIn[i];
  }
  return "restamp: " + drive + " is no drive: there is no drive map (none at " + places + ")";
}

ResolvedPath ResolveTypedPath(std::string_view typed, const std::string& start,
                              const DriveMap& drives, TypedText text) {
  std::string path(typed);
  std::replace(path.begin(), path.end(), '\\', '/');
  // `rest` is a view into `path`, so `path` must not change from here on.
  std::string_view rest = path;
  ResolvedPath resolved;
  resolved.Code = PlaceItStartsFrom(rest, start, drives, resolved.Path);
  if (resolved.Code != 0) return resolved;
  bool looking = true;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view component = TrimEnd(rest.substr(0, end), " ");
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (component.empty()) continue;
    std::string name = text == TypedText::Dialogue ? ToSystemText(component)
                                                   : std::string(component);
    // Once `looking` is false, the default Failure counts as found, and the remaining components
    // are appended as typed without touching the disk.
    const Failure missing = looking ? LookUpEntry(Joined(resolved.Path, name)) : Failure();
    if (missing != 0) {
      std::vector<std::string> matches;
      // Only a plain "not found" is worth a listing. Matching uses `component`, still in the typed
      // text's own set, not the converted `name`.
      const Lookup lookup =
          missing.Code != code::kFileNotFound ? Lookup::CannotLook
                            : MatchesInAnyCase(resolved.Path, component, text, matches);
      if (matches.size() > 1) {
        return {code::kPathNotFound, "",
                "restamp: " + Printable(resolved.Path) + " holds " +
                    ListOfNames(matches) + " but no " + Printable(name) +
                    "; which one is meant can't be told"};
      }
      // With G: at /srv/bbs/g holding only "files", "G:\FILES\new" takes "files" from the listing,
      // finds no "new", and yields /srv/bbs/g/files/new with code 0.
      if (lookup == Lookup::Found) {
        name = matches.front();
      } else {
        looking = false;  // nothing further down can be found either
      }
    }
    resolved.Path = Joined(resolved.Path, name);
  }
  return resolved;
}

}  // namespace fs
