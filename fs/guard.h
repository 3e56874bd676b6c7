// Guards a record file against other processes while the run rewrites it,
// so that a board left running loses no record, while a reader (a backup, a
// dry run) stops nothing: read leases (Linux) on the file before its rename
// and on its temporary copy make sure no other process has them open for
// writing and make a writer's open wait; a write lease on the new file
// makes any open wait until it is complete. The check before the erase
// stands where the file system or the run's rights give no lease (some
// network and FUSE file systems, a file of another owner without CAP_LEASE).
#pragma once

#include <cstdint>
#include <string>

#include "fs/descriptor.h"
#include "fs/errors.h"
#include "fs/file.h"

namespace fs {

// Keeps other processes from opening `name` of the working directory for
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
  static Failure Take(const std::string& name, NameGuard& out);

 private:
  Descriptor fd_;
};

// The check before a temporary copy is erased: `temp` is still the file
// `began` describes, of the same size and change time, and `name` is still
// the file `left` describes as the run left it, of the same size and change
// time: a process that opened it and changed nothing (a reader, whose open
// broke the new file's lease) is no writer. 32 when not (another process
// wrote to one of them); the code of a failed look otherwise.
Failure CheckNoOtherWriter(const std::string& temp, const FileFacts& began,
                               const std::string& name, const FileFacts& left);

}  // namespace fs
