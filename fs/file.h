// Open files of a directory, and the record streams through
// them: many whole records per system call. A call interrupted by a signal
// is made again, close() excepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/descriptor.h"
#include "fs/directory.h"
#include "fs/errors.h"
#include "fs/listing.h"
#include "fs/paths.h"
#include "fs/rights.h"

namespace fs {

// When a file last changed, as the system counts it: every write moves it on.
struct ChangeStamp {
  std::int64_t Seconds = 0;
  std::int64_t Nanoseconds = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// What an open file is now, as far as the run needs to know it.
struct FileFacts {
  bool Regular = false;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  ChangeStamp Changed;  // the change time, which every write moves on
  std::uint32_t Mode = 0;  // permission bits
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  Identity Id() const { return {Device, Inode}; }
};

// An open file of a directory. Closed by Close, or by the process's
// end; the destructor closes without looking, for paths that never get there.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept
      : fd_(std::move(other.fd_)), position_(other.position_), lease_(other.lease_),
        flags_(other.flags_) {
    other.lease_ = -1;
  }
  File& operator=(File&& other) noexcept;

  // Creates `name` anew, exclusively, for reading and writing, with the
  // permission bits, owner and group of `like` where the process may set them
  // (the group alone where only that is allowed); `kept` says which it has,
  // as the new file shows them.
  static Failure Create(const Directory& directory, const std::string& name,
                        const FoundEntry& like, File& out, Ownership* kept = nullptr);
  static Failure Create(const std::string& name, const FoundEntry& like, File& out,
                        Ownership* kept = nullptr) {
    return Create(Directory::Working(), name, like, out, kept);
  }
  // Gives this new, still empty file the rights of `copy` beyond the
  // permission bits: its POSIX ACLs, its user.* attributes and, where this
  // process may read them, its trusted.* ones (an ACL it inherited from the
  // directory's default and the copy lacks goes); and the file flags that
  // take only on an empty file (no copy-on-write). security.* is left to the
  // system. 5 where the file system or the process's rights refuse one.
  // `inherits_acl` false: the directory gives no ACL of its own to look for
  // (OwnershipRights::GivesAcl).
  Failure KeepRightsOf(const File& copy, bool inherits_acl = true);
  // The copy's other file flags (noatime, nodump, sync, ...), once the data
  // is written and before it is flushed; nothing where it has none.
  Failure KeepRemainingFlags();
  // Opens an existing file for reading and writing.
  static Failure OpenReadWrite(const Directory& directory, const std::string& name,
                               File& out);
  static Failure OpenReadWrite(const std::string& name, File& out) {
    return OpenReadWrite(Directory::Working(), name, out);
  }
  // Opens an existing file for reading only, where it could be opened for
  // reading and writing as well (else what that open would fail with: 5
  // for a read-only file), so that it may hold a lease that only a writer
  // breaks.
  static Failure OpenToRead(const Directory& directory, const std::string& name, File& out);
  static Failure OpenToRead(const std::string& name, File& out) {
    return OpenToRead(Directory::Working(), name, out);
  }

  // The record streams, many whole records per system call. `capacity`
  // bytes (at least one record) take as many whole records as there are
  // at the position; `count` says how many came. A file that ends inside a
  // record gives its whole records first; the read that then finds only
  // the part fails with 100, as a read that finds nothing does. A failing
  // read that has whole records in hand gives those first, and fails at
  // the next call.
  Failure ReadRecords(std::uint8_t* data, std::size_t capacity,
                          std::size_t record_size, std::size_t& count);
  // Writes count records at the position. When not all are taken (a full
  // disk, a quota or a size limit: 101) any part of a record is cut away
  // again, and `written` says how many whole records the file keeps; should
  // that cut fail, the part stays after them and the failure is the same.
  Failure WriteRecords(const std::uint8_t* data, std::size_t record_size,
                           std::size_t count, std::size_t& written);
  // The open file's facts (fstat).
  Failure Facts(FileFacts& out) const;
  // A write lease (fs/guard.h), the only one a file open for writing may
  // hold: until the close, another process's open of the file waits (at
  // most the system's lease-break-time). 32 when another process has it
  // open already; 0 and no lease where the file system or the run's rights
  // give none.
  Failure TakeWriteLease();
  // False once another process has asked to open the file in a way the
  // lease held keeps out (any open for a write lease, an open for writing
  // for a read lease, as FileHold's copy holds); true when no lease is held.
  bool LeaseIntact() const;

  // Flushes the data written, and the file's rights (owner, bits, ACLs,
  // attributes, flags), to stable storage.
  Failure Sync();
  // Starts writing the data out, without waiting: a hint, never a proof,
  // and nothing to report.
  void StartWriteback();
  // Closes; never retried.
  Failure Close();

  // The program's own files (its journal), never a record file: opened at
  // `path` for appending, created with rights 0644 when missing; or made
  // anew, exclusively. The position is the file's end. Opened without
  // following a link and without waiting (a FIFO): anything but a regular
  // file is 5, and `what`, when given, says what stands there ("a FIFO",
  // "a directory", "a symbolic link", "a device").
  static Failure OpenOwnFile(const std::string& path, File& out, std::string* what = nullptr);
  // The program's own file given the owner and group of `directory` and the
  // rights 0644, 0664 where the directory is group-writable, so that a root
  // run leaves the base's owner a journal that owner can write. Where the
  // process may not give them, the file keeps its own. On Windows it keeps
  // the ACL it inherited from the directory.
  void TakeOwnerOf(const std::string& directory);
  // The same for reading only, never made: a missing one is 2.
  static Failure OpenOwnFileToRead(const std::string& path, File& out,
                                   std::string* what = nullptr);
  bool IsOpen() const { return fd_.IsOpen(); }
  static Failure CreateOwnFile(const std::string& path, File& out);
  // Writes all `size` bytes at the position and moves it on; a short write
  // (a full disk) is 101, and its part is cut away again where it can be.
  Failure Append(const std::uint8_t* data, std::size_t size);
  // Room on the disk for `bytes` more past the end, taken now and the
  // length kept (fallocate's FALLOC_FL_KEEP_SIZE), so that a later append
  // of that much finds it on a full disk. 0 also where the file system or
  // the platform keeps none.
  Failure KeepRoom(std::int64_t bytes);
  // Its length now, and up to `size` bytes at `offset`, fewer only at the
  // end: for a reader that takes the file a part at a time. The position
  // stays.
  Failure Length(std::int64_t& out) const;
  Failure ReadPart(std::int64_t offset, std::uint8_t* data, std::size_t size,
                   std::size_t& done) const;

 private:
  friend class HelperThreads;  // flushes the descriptors side by side
  friend class FileHold;  // opens the copy through the held file, where there is one
  explicit File(int fd) : fd_(fd) {}
  // Up to size bytes at the position, fewer only at the end or on failure;
  // `done` says how many came either way. The position stays.
  Failure ReadAt(std::uint8_t* data, std::size_t size, std::size_t& done);
  Descriptor fd_;
  std::int64_t position_ = 0;  // every read and write is at it, then moves it
  int lease_ = -1;  // the kind of lease held (fcntl's F_RDLCK, F_WRLCK); -1: none
  // The file flags KeepRightsOf left to KeepRemainingFlags.
  struct PendingFlags {
    bool known = false;
    unsigned wanted = 0;  // the copy's, of those kept
    unsigned now = 0;     // this file's, as last read or set
  } flags_;
};

}  // namespace fs
