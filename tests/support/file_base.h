// A board's file base in a real directory, for tests that run the real file
// system, and checks of what became of it.
//
// A FileBase lays out HDR/ and IDX/ below a base directory and fills record
// files with seeded pseudo-random bytes, so a record whose date was not
// written, or a byte moved, shows. StampedCopyOf checks a rewritten file
// against the model in files.h, without the program's own stamping code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "files.h"

namespace restamp_test {

class FileBase {
 public:
  // Makes `base`, with HDR/ and IDX/ unless told not to.
  explicit FileBase(std::string base, bool make_subdirectories = true);

  const std::string& Base() const { return base_; }
  std::string DirectoryOf(const RecordLayout& layout) const;
  std::string PathOf(const RecordLayout& layout, std::string_view name) const;

  // A record file of whole records, in the kind's subdirectory; the bytes
  // depend only on the seed. Returns what was written.
  std::string AddRecordFile(const RecordLayout& layout, std::string_view name,
                            std::size_t records, std::uint32_t seed);
  // A file of any length and content, in the kind's subdirectory.
  void AddRawFile(const RecordLayout& layout, std::string_view name,
                  std::string_view bytes);

 private:
  std::string base_;
};

// The date word of a year, month and day in the upload-date format, worked
// out here on its own: year less 1980 in bits 9-15, month 5-8, day 0-4, with
// 16-bit wrap and carries.
std::uint16_t DateWordOf(int year, int month, int day);

// Success when `rewritten` has the length of `original`, every whole record
// holds 0, 0, low, high of `date_word` at the kind's date offset, and every
// other byte (a partial last record's too) is as in `original`.
::testing::AssertionResult StampedCopyOf(std::string_view original,
                                         std::string_view rewritten,
                                         const RecordLayout& layout,
                                         std::uint16_t date_word);

// One entry of a directory tree, as far as a test can tell it apart.
struct TreeEntry {
  char type = '?';  // 'f' file, 'd' directory, 'l' link, 'o' other
  std::string bytes;  // a file's content, a link's target
  ino_t inode = 0;    // a file rewritten or renamed back shows a new inode
  mode_t mode = 0;
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;  // by path relative to root

// Every entry below root (root itself excluded); links are not followed.
Tree SnapshotTree(const std::string& root);
// Success when both trees hold the same entries; otherwise names the first
// few differences.
::testing::AssertionResult SameTree(const Tree& before, const Tree& after);

}  // namespace restamp_test
