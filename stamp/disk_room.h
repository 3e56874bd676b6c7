// The disk's room for a group of rewrites. Until a group is flushed, each
// of its files is on the disk twice, its copy and its new file, so the
// group needs room for all its new files at once. The pass ends a group
// before a file that would not fit; the preflight judges each file by the
// same rule, so that its verdict is what a run meets.
#pragma once

#include <cstdint>

#include "fs/survey.h"

namespace stamp {

// What each file of a group writes beside its new records, beyond their
// own blocks: its entries in the journal (its part of the group's line, its
// file entry, the frames of its old dates), the dates themselves aside.
inline constexpr std::int64_t kExtraBytesPerFile = 256;
// The old dates the journal keeps of a file: at most four bytes a record,
// counted as if every record were of the shorter kind.
std::int64_t JournalDateBytes(std::int64_t size);

class DiskRoom {
 public:
  // Unknown room (the file system could not be asked): every file fits.
  DiskRoom() = default;
  // The room as the disk has it when a group begins.
  explicit DiskRoom(const fs::FreeSpace& free);

  // Whether a new file of `size` bytes still fits beside those taken: a
  // free inode for it, and its bytes.
  bool Fits(std::int64_t size) const { return NameFits() && BytesFit(size); }
  bool NameFits() const;
  bool BytesFit(std::int64_t size) const;
  // Counts a new file of `size` bytes as taken.
  void Take(std::int64_t size);

  // What a new file of `size` bytes takes by this rule: its blocks, one
  // more for what the file system keeps of it (a block map, the
  // directory's growth), kExtraBytesPerFile and its JournalDateBytes.
  std::int64_t Needed(std::int64_t size) const;
  // The free bytes counted on: what statfs says less a margin for what it
  // can't tell exactly (delayed allocation, blocks allocated ahead of the
  // end of a file still open, copy on write); 0 or less when none.
  std::int64_t Usable() const { return usable_; }
  std::int64_t Free() const { return free_; }

 private:
  bool known_ = false;
  std::int64_t free_ = 0;
  std::int64_t usable_ = 0;
  std::int64_t block_ = 1;
  std::int64_t inodes_ = -1;  // free inodes; -1 where none are counted
  std::int64_t taken_bytes_ = 0;
  std::int64_t taken_inodes_ = 0;
};

}  // namespace stamp
