/*
 * Writes record files of known bytes into a base directory and compares what is on disk later with
 * what should be there. A test keeps the bytes AddRecordFile returns and passes them to
 * StampedCopyOf with the file as read back; that check builds the expected content through
 * Restamped and stops at the first wrong byte. SnapshotTree and SameTree form a pair around a run,
 * one tree taken before it and one after. Faults of the file system throw, while the comparisons
 * return an assertion result that carries the reason.
 */
#include "file_base.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace restamp_test {
namespace {

namespace stdfs = std::filesystem;

// errno is read in here, so the call has to follow directly on the one that failed.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Hex(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", c);
  return text;
}

// Needs a mode from lstat: stat would follow a link and report its target, and 'l' would not come
// up.
char TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  return 'o';
}

}  // namespace

FileBase::FileBase(std::string base, bool make_subdirectories)
    : base_(std::move(base)) {
  // Makes missing parents too and accepts a directory that is already there. It has to come first,
  // as create_directory below makes one level and needs the base to exist.
  stdfs::create_directories(base_);
  if (make_subdirectories) {
    stdfs::create_directory(DirectoryOf(kHdrLayout));
    stdfs::create_directory(DirectoryOf(kIdxLayout));
  }
}

std::string FileBase::DirectoryOf(const RecordLayout& layout) const {
  return base_ + "/" + std::string(layout.subdirectory);
}

std::string FileBase::PathOf(const RecordLayout& layout,
                             std::string_view name) const {
  return DirectoryOf(layout) + "/" + std::string(name);
}

std::string FileBase::AddRecordFile(const RecordLayout& layout,
                                    std::string_view name, std::size_t records,
                                    std::uint32_t seed) {
  std::string bytes = RandomBytes(records * layout.record_size, seed);
  WriteFileBytes(PathOf(layout, name), bytes);
  return bytes;
}

void FileBase::AddRawFile(const RecordLayout& layout, std::string_view name,
                          std::string_view bytes) {
  WriteFileBytes(PathOf(layout, name), bytes);
}

// For 1994-12-31 the year gives 14 << 9 = 0x1C00, the month 12 << 5 = 0x180 and the day 0x1F, in
// sum 0x1D9F.
std::uint16_t DateWordOf(int year, int month, int day) {
  // A year before 1980 wraps: 1979 gives 0xFFFF, and the shift leaves 0xFE00 of it.
  std::uint16_t years = static_cast<std::uint16_t>(year - 1980);
  std::uint16_t word = static_cast<std::uint16_t>(years << 9);
  // Added rather than ORed, so that a month past 15 carries into the year: 16 << 5 is 0x200, one
  // year more.
  word = static_cast<std::uint16_t>(word + (static_cast<std::uint16_t>(month) << 5));
  return static_cast<std::uint16_t>(word + static_cast<std::uint16_t>(day));
}

::testing::AssertionResult StampedCopyOf(std::string_view original,
                                         std::string_view rewritten,
                                         const RecordLayout& layout,
                                         std::uint16_t date_word) {
  // Checked first because the loop below indexes both strings, and the expected one, with the same
  // position.
  if (original.size() != rewritten.size()) {
    return ::testing::AssertionFailure()
           << "length " << rewritten.size() << ", expected " << original.size();
  }
  const Bytes expected = Restamped(Bytes(original), layout, date_word);
  // Rounds down: 87 bytes of 41-byte records hold 2 whole ones, and bytes 82 to 86 count as record
  // 2, which has no date field.
  const std::size_t whole = original.size() / layout.record_size;
  for (std::size_t at = 0; at < original.size(); ++at) {
    if (rewritten[at] == expected[at]) continue;
    const std::size_t record = at / layout.record_size;
    const std::size_t within = at % layout.record_size;
    // Changes the wording of the message alone; a byte that differs fails the check wherever it
    // lies.
    const bool in_date = record < whole && within >= layout.date_offset &&
                         within < layout.date_offset + 4;
    return ::testing::AssertionFailure()
           << "byte " << at << " (record " << record << ", offset " << within
           << (in_date ? ", in the date field" : "") << ") is "
           << Hex(static_cast<unsigned char>(rewritten[at])) << ", expected "
           << Hex(static_cast<unsigned char>(expected[at]));
  }
  return ::testing::AssertionSuccess();
}

Tree SnapshotTree(const std::string& root) {
  Tree tree;
  // The iterator does not go down into linked directories by default, which matches the lstat
  // below.
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) Fail("lstat " + path);
    TreeEntry item;
    item.type = TypeOf(st.st_mode);
    item.inode = st.st_ino;
    item.mode = st.st_mode;
    if (item.type == 'f') {
      item.bytes = ReadFileBytes(path);
    } else if (item.type == 'l') {
      item.bytes = stdfs::read_symlink(entry.path()).string();
    }
    tree.emplace(stdfs::relative(entry.path(), root).string(), std::move(item));
  }
  return tree;
}

::testing::AssertionResult SameTree(const Tree& before, const Tree& after) {
  std::vector<std::string> differences;
  // The tests run from type to mode and stop at the first that differs, so a file with new content
  // under a new inode is listed once, as changed content.
  for (const auto& [name, entry] : before) {
    auto found = after.find(name);
    if (found == after.end()) {
      differences.push_back(name + " is gone");
    } else if (found->second.type != entry.type) {
      differences.push_back(name + " changed its type");
    } else if (found->second.bytes != entry.bytes) {
      differences.push_back(name + " changed its content");
    } else if (found->second.inode != entry.inode) {
      differences.push_back(name + " was replaced (new inode)");
    } else if (found->second.mode != entry.mode) {
      differences.push_back(name + " changed its mode");
    }
  }
  for (const auto& [name, entry] : after)
    if (!before.count(name)) differences.push_back(name + " is new");
  if (differences.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  // At most eight differences are named, in the order found; the dots below stand for the rest.
  for (std::size_t i = 0; i < differences.size() && i < 8; ++i)
    failure << (i ? "; " : "") << differences[i];
  if (differences.size() > 8) failure << "; ...";
  return failure;
}

}  // namespace restamp_test
