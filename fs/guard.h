// Guards a record file against other processes while the run rewrites it,
// so that a board left running loses no record, while a reader (a backup, a
// dry run) stops nothing: a read lease (Linux) on the file, taken before its
// rename and kept on its temporary copy, makes sure no other process has it
// open for writing and makes a writer's open wait; a write lease on the new file
// makes any open wait until it is complete. The check before the erase
// stands where the file system or the run's rights give no lease (some
// network and FUSE file systems, a file of another owner without CAP_LEASE).
// A lease's break is told by a signal (SIGIO) whose default ends the
// process: whoever takes leases has it ignored first, since the run needs no
// notice (it keeps a lease to the close and reads its state with
// F_GETLEASE). On Windows share modes do the leases' work: FileHold below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/descriptor.h"
#include "fs/directory.h"
#include "fs/errors.h"
#include "fs/file.h"
#include "fs/flush.h"

namespace fs {

// Keeps other processes from opening `name` of a directory for
// writing while it is held: held across the rename, so that no writer
// opens the file between the check and the rename. Readers may.
class NameGuard {
 public:
  NameGuard() = default;
  NameGuard(const NameGuard&) = delete;
  NameGuard& operator=(const NameGuard&) = delete;
  ~NameGuard();

  // 32 when another process has the file open for writing (or holds a write
  // lease on it). 0 without a guard where no lease is given, or where the
  // file can't be opened for one: the steps that follow report what is
  // wrong with it.
  static Failure Take(const Directory& directory, const std::string& name, NameGuard& out);
  static Failure Take(const std::string& name, NameGuard& out) {
    return Take(Directory::Working(), name, out);
  }

 private:
  Descriptor fd_;
};

// A look at a record file as the run's hold will meet it, let go at once:
// 32 when another process has it open for writing (or holds a write lease
// on it); 0 where it can't be opened, which the other looks explain.
// `append_only` says whether it is append-only (chattr +a): open for
// writing, it may be neither renamed nor replaced, so a run would stop at
// its rename (false where the file system keeps no such flag, and always
// on Windows). One open for both.
Failure LookForWriters(const Directory& directory, const std::string& name, bool& append_only);

// The run's hold on one record file it rewrites, from before its rename to
// its temporary copy's erase. Where the system guards by leases (Linux) it
// is one descriptor open for reading, with a read lease that only a
// writer's open breaks, taken before the rename and kept: after the rename
// it is the copy's own descriptor, so that no open by name leaves a gap for
// a writer nor a moment without the lease. Where it guards by share modes
// (Windows) it is one handle on the file, sharing reading only, that the
// rename, the copy's reads and the erase all go through: a writer of either
// name gets 32 from the hold to the erase.
class FileHold {
 public:
  FileHold() = default;
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  ~FileHold();

  // Takes the hold on `name` of the directory, which must outlive the
  // hold: 32 when another process has it open for writing. Where the hold
  // is the copy's own descriptor, another failure of its open is the
  // copy's open's; where none is to be had (Windows, without room in the
  // runtime), 0 without a hold, and the steps that follow go by the names.
  // Where the file system or the run's rights give no lease, the
  // descriptor is held all the same.
  static Failure Take(const Directory& directory, const std::string& name, FileHold& out);
  static Failure Take(const std::string& name, FileHold& out) {
    return Take(Directory::Working(), name, out);
  }
  // Renames the file to `to`, in its directory, as RenameNoReplace does
  // (5 where `to` exists, also in another case). The hold stays.
  Failure Rename(const std::string& to);
  // The renamed file as the copy to read, with its facts as the rename
  // left it: 5 for a read-only file (Windows, where no look before stands
  // for it), and 5 where the temporary name no longer names the held file
  // (another put in its place since the rename). Where the hold is the
  // copy's own descriptor, it passes to `out` with its lease.
  Failure OpenCopy(File& out, FileFacts& facts);
  // Erases the renamed file, as HelperThreads::EraseFreedLater does, and
  // lets go of it.
  Failure EraseCopy(HelperThreads& helpers, std::size_t most);
  // Renames the renamed file back to `to`, in one rename over the file
  // `over` holds open there (a new file that is not to stay), and closes
  // `over`. A failure leaves both names as they were.
  Failure PutBack(const std::string& to, File& over);

 private:
  const Directory* directory_ = &Directory::Working();
  std::string name_;  // the file's name now
  Descriptor fd_;     // the held descriptor, or the held handle
  int lease_ = -1;    // the kind of lease it holds; -1: none
  Identity held_;     // the file held, where known
  bool linked_ = false;  // the rename took the name by a hard link
};

// The check before a temporary copy is erased: `temp` of the directory is
// still the file `began` describes, of the same size and change time, and
// `name` is still the file `left` describes as the run left it, of the
// same size and change time: a process that opened it and changed nothing (a reader, whose open
// broke the new file's lease) is no writer. 32 when not (another process
// wrote to one of them); the code of a failed look otherwise.
Failure CheckNoOtherWriter(const Directory& directory, const std::string& temp,
                           const FileFacts& began, const std::string& name,
                           const FileFacts& left);
inline Failure CheckNoOtherWriter(const std::string& temp, const FileFacts& began,
                                  const std::string& name, const FileFacts& left) {
  return CheckNoOtherWriter(Directory::Working(), temp, began, name, left);
}

}  // namespace fs
