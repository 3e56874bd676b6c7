#include "stamp/disk_room.h"

#include "stamp/pass.h"

namespace stamp {
namespace {

// A thirty-second of what is free, and sixteen blocks: near a full disk
// no figure of statfs is exact to the block.
std::int64_t Margin(std::int64_t free, std::int64_t block) {
  return free / 32 + 16 * block;
}

}  // namespace

DiskRoom::DiskRoom(const fs::FreeSpace& free)
    : known_(true),
      free_(free.Bytes),
      usable_(free.Bytes - Margin(free.Bytes, free.BlockSize)),
      block_(free.BlockSize > 0 ? free.BlockSize : 1),
      inodes_(free.Inodes) {}

std::int64_t JournalDateBytes(std::int64_t size) {
  const std::int64_t shortest = kIdxKind.RecordSize;
  return 4 * ((size + shortest - 1) / shortest);
}

std::int64_t DiskRoom::Needed(std::int64_t size) const {
  const std::int64_t blocks = (size + block_ - 1) / block_;
  return (blocks + 1) * block_ + kExtraBytesPerFile + JournalDateBytes(size);
}

bool DiskRoom::NameFits() const {
  return !known_ || inodes_ < 0 || taken_inodes_ < inodes_;
}

bool DiskRoom::BytesFit(std::int64_t size) const {
  return !known_ || taken_bytes_ + Needed(size) <= usable_;
}

void DiskRoom::Take(std::int64_t size) {
  taken_bytes_ += Needed(size);
  ++taken_inodes_;
}

}  // namespace stamp
