// Guards a record file against other processes while the run rewrites it,
// so that a board left running loses no record: a write lease (Linux) makes
// sure no other process has the file open and makes their opens wait, and
// the check before the erase stands where the file system or the run's
// rights give no lease (some network and FUSE file systems, a file of
// another owner without CAP_LEASE).
#pragma once

#include <cstdint>
#include <string>

#include "fs/errors.h"
#include "fs/fs.h"

namespace fs {

// Keeps other processes from opening `name` of the working directory while
// it is held: held across the rename, so that nobody opens the file between
// the check and the rename.
class NameGuard {
 public:
  NameGuard() = default;
  NameGuard(const NameGuard&) = delete;
  NameGuard& operator=(const NameGuard&) = delete;
  ~NameGuard();

  // 32 when another process has the file open. 0 without a guard where no
  // lease is given, or where the file can't be opened for one: the steps
  // that follow report what is wrong with it.
  static FailureCode Take(const std::string& name, NameGuard& out);

 private:
  int fd_ = -1;
};

// The check before a temporary copy is erased: `temp` is still the file
// `began` describes, of the same size and change time, and `name` holds
// exactly `written` bytes. 32 when not (another process wrote to one of
// them); the code of a failed look otherwise.
FailureCode CheckNoOtherWriter(const std::string& temp, const FileFacts& began,
                               const std::string& name, std::int64_t written);

}  // namespace fs
