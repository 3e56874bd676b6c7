// The file-system operations the run relies on, with the conventions of the
// board's original platform mapped onto POSIX. Every operation that can fail
// yields the run's own failure code (see fs/errors.h); none retries, none
// undoes anything, and none ever replaces an existing file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "fs/errors.h"

namespace fs {

// The working directory as found; "/" when it can't be read. Never fails.
std::string CurrentDirectory();

// Changes to a directory of this system, such as the one CurrentDirectory gave.
FailureCode ChangeDirectory(const std::string& path);

// Changes to a directory as the operator typed it (8-bit text, "\" or "/" as
// separator). A relative one is taken from `start`, so that every call names
// the same place whatever the working directory is now. A leading drive letter
// and ":" names a drive, which this system cannot select: code 15.
FailureCode ChangeToTypedDirectory(std::string_view typed,
                                   const std::string& start);

struct FoundEntry {
  std::string Name;
  std::int64_t Size = 0;  // as listed, before the file is touched
  mode_t Mode = 0;        // permission bits, carried to the new file
  uid_t Owner = 0;
  gid_t Group = 0;
};

// The regular files of the working directory whose extension (after the last
// dot) equals `extension` without regard to case, in byte order of their
// names. Taken whole before any is touched, so that each is met once.
// Directories, links, FIFOs, devices and sockets are passed over. A directory
// that can't be read gives an empty list.
std::vector<FoundEntry> ListRecordFiles(std::string_view extension);

// Renames `from` to `to` in the working directory; fails with 5 when `to`
// exists, which it never replaces, on any file system. Where neither a
// no-replace rename nor a hard link is to be had, `to` is first created
// empty and exclusively, then replaced by `from`; a run that ends between
// the two leaves `to` empty beside `from` untouched.
FailureCode RenameNoReplace(const std::string& from, const std::string& to);

// Erases a file of the working directory.
FailureCode Erase(const std::string& name);

// Flushes the working directory's entries to stable storage.
FailureCode SyncWorkingDirectory();

// An open file of the working directory. Closed by Close, or by the process's
// end; the destructor closes without looking, for paths that never get there.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_), position_(other.position_) {
    other.fd_ = -1;
  }
  File& operator=(File&& other) noexcept;
  ~File();

  // Creates `name` anew, exclusively, for reading and writing, with the
  // permission bits, owner and group of `like` where the process may set them.
  static FailureCode Create(const std::string& name, const FoundEntry& like,
                            File& out);
  // Opens an existing file for reading and writing.
  static FailureCode OpenReadWrite(const std::string& name, File& out);

  // The end test: true when the position is at or beyond the length.
  FailureCode AtEnd(bool& at_end) const;
  // The record streams, many whole records per system call. `capacity`
  // bytes (at least one record) take as many whole records as there are
  // at the position; `count` says how many came. A file that ends inside a
  // record gives its whole records first; the read that then finds only
  // the part fails with 100, as a read that finds nothing does. A failing
  // read that has whole records in hand gives those first, and fails at
  // the next call.
  FailureCode ReadRecords(std::uint8_t* data, std::size_t capacity,
                          std::size_t record_size, std::size_t& count);
  // Writes count records at the position. When not all are taken (a full
  // disk, a quota or a size limit: 101) any part of a record is cut away
  // again, and `written` says how many whole records the file keeps.
  FailureCode WriteRecords(const std::uint8_t* data, std::size_t record_size,
                           std::size_t count, std::size_t& written);
  // Flushes the data written to stable storage.
  FailureCode Sync();
  // Closes; never retried.
  FailureCode Close();

 private:
  explicit File(int fd) : fd_(fd) {}
  // Up to size bytes at the position, fewer only at the end or on failure;
  // `done` says how many came either way. The position stays.
  FailureCode ReadAt(std::uint8_t* data, std::size_t size, std::size_t& done);
  int fd_ = -1;
  off_t position_ = 0;  // every read and write is at it, then moves it
};

}  // namespace fs
