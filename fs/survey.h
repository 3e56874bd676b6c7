// What judging a file base and putting it back read from the disk, without
// changing anything: every entry of a directory with its type, the access a
// rewrite needs, free space (which the pass reads too, for each group), and
// files read as plain byte streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/descriptor.h"
#include "fs/directory.h"
#include "fs/errors.h"

namespace fs {

enum class EntryType { Regular, Directory, Link, Other };

struct DirectoryEntry {
  std::string Name;
  EntryType Type = EntryType::Other;
  std::int64_t Size = 0;
  std::uint32_t Mode = 0;  // permission bits
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint64_t Inode = 0;
  std::uint32_t Links = 1;  // its names (hard links)
};

// The entry `name` of the directory as it is now, not followed; 2 when
// there is none.
Failure LookAt(const Directory& directory, const std::string& name, DirectoryEntry& out);
inline Failure LookAt(const std::string& name, DirectoryEntry& out) {
  return LookAt(Directory::Working(), name, out);
}

// Every entry of the directory but "." and "..", in byte order of the
// names. Fails with the code of the open or read that failed.
Failure ListEntries(const Directory& directory, std::vector<DirectoryEntry>& entries);

// Whether the directory's file system ignores the case of names, as FAT,
// exFAT and a casefolded directory do (an entry's name in another case
// leads to that entry), and Windows always does. Found from its `entries`.
bool DirectoryIgnoresCase(const Directory& directory,
                          const std::vector<DirectoryEntry>& entries);
inline bool DirectoryIgnoresCase(const std::vector<DirectoryEntry>& entries) {
  return DirectoryIgnoresCase(Directory::Working(), entries);
}

// How a file system that ignores case orders two names: below 0, 0 (the
// same name) or above 0. Windows' own comparison there.
int CompareNamesIgnoringCase(std::string_view a, std::string_view b);

// Names ordered as the directory tells them apart, for maps keyed by name:
// where it ignores case, cd1.TMP is CD1.TMP.
struct NameOrder {
  bool ignore_case = false;
  bool operator()(std::string_view a, std::string_view b) const {
    return ignore_case ? CompareNamesIgnoringCase(a, b) < 0 : a < b;
  }
  bool Same(std::string_view a, std::string_view b) const {
    return ignore_case ? CompareNamesIgnoringCase(a, b) == 0 : a == b;
  }
};

// Whether the directory holds an entry of this name, of any type. Notes no
// system error: it explains a failure already met.
bool NameTaken(const Directory& directory, const std::string& name);
inline bool NameTaken(const std::string& name) {
  return NameTaken(Directory::Working(), name);
}

// Whether the directory lets this process rename, create and erase names
// in it: 0, or what the first of those would fail with.
Failure CanChangeNames(const Directory& directory);
// Whether a file could be made in the directory at `path` (its rights, a
// read-only mount, a free inode and a free block): 0, or what the create
// would fail with.
Failure CanCreateIn(const std::string& path);

// Whether the file can be opened for reading and writing, as the temporary
// copy is: 0, or what the open would fail with.
Failure CanReadAndWrite(const Directory& directory, const std::string& name);
inline Failure CanReadAndWrite(const std::string& name) {
  return CanReadAndWrite(Directory::Working(), name);
}
// Whether CanReadAndWrite refused the file for its own rights (its mode
// bits, its ACL, the read-only attribute), which its rename does not meet:
// the open after it would.
bool RefusedByItsRights(const Failure& failure);
// Why CanReadAndWrite refused a file, in this system's words ("can't be
// opened for reading and writing: Permission denied").
std::string NotWritableWords(const Failure& failure);
// The command that lets a run write the file at `path` where the refusal
// was its rights ("chmod u+w PATH", "attrib -R PATH"); else empty.
std::string WritableCommand(const std::string& path, const Failure& failure);

// Whether `file` has every right that a new file takes from `copy` (see
// File::KeepRightsOf), both of the directory: owner, group and bits, ACLs,
// user.* and readable trusted.* attributes, the kept file flags. False
// also where either can't be read.
bool HasRightsOf(const Directory& directory, const std::string& file,
                 const std::string& copy);
inline bool HasRightsOf(const std::string& file, const std::string& copy) {
  return HasRightsOf(Directory::Working(), file, copy);
}

// The file system of a directory: bytes and inodes this process may still
// take.
struct FreeSpace {
  std::int64_t Bytes = 0;
  std::int64_t BlockSize = 1;
  std::int64_t Inodes = -1;  // -1 where the file system counts none
};
Failure FreeSpaceOf(const Directory& directory, FreeSpace& space);

// A file of a directory, read from its start to its end.
class ReadStream {
 public:
  ReadStream() = default;
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;
  Failure Open(const Directory& directory, const std::string& name);
  Failure Open(const std::string& name) { return Open(Directory::Working(), name); }
  // Up to `size` bytes; fewer only at the end, where `done` becomes 0.
  Failure Read(std::uint8_t* data, std::size_t size, std::size_t& done);
  // One read of up to `size` bytes, as the system gives them: a regular
  // file gives fewer only at its end (or once a signal cut the read short).
  Failure ReadOnce(std::uint8_t* data, std::size_t size, std::size_t& done);
  // Flushes what the file holds, and its rights, to stable storage.
  Failure Sync();

 private:
  Descriptor fd_;
};

}  // namespace fs
