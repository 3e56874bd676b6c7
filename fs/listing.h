// The record files of a pass directory, listed once before any is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/directory.h"
#include "fs/errors.h"
#include "fs/paths.h"

namespace fs {

struct FoundEntry {
  std::string Name;
  std::int64_t Size = 0;    // as listed, before the file is touched
  std::uint32_t Mode = 0;   // permission bits, carried to the new file
  std::uint32_t Owner = 0;  // the user and group numbers of this system
  std::uint32_t Group = 0;
  std::uint64_t Device = 0;  // which file it was, to know it again when opened
  std::uint64_t Inode = 0;
  // Its names (hard links): a rewrite gives only this one the new file.
  std::uint32_t Links = 1;
  Identity Id() const { return {Device, Inode}; }
};

// True when the two names are equal without regard to ASCII case.
bool SameNameAnyCase(std::string_view a, std::string_view b);

// True when the name's extension (after its last dot) equals `extension`
// without regard to ASCII case: how a record file's kind is told.
bool ExtensionIs(std::string_view name, std::string_view extension);

// The regular files of the directory whose extension (after the last
// dot) equals `extension` without regard to case, in byte order of their
// names. Taken whole before any is touched, so that each is met once.
// Directories, links, FIFOs, devices and sockets are passed over, and so is
// an entry gone before it could be looked at. A directory that can't be
// opened or read, or an entry that can't be looked at, is a failure (with
// `found` left empty), never a shorter list.
Failure ListRecordFiles(const Directory& directory, std::string_view extension,
                        std::vector<FoundEntry>& found);
inline Failure ListRecordFiles(std::string_view extension, std::vector<FoundEntry>& found) {
  return ListRecordFiles(Directory::Working(), extension, found);
}

}  // namespace fs
