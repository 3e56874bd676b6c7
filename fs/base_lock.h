// The lock that lets only one run at a time change a file base.
#pragma once

#include <string>
#include <vector>

#include "fs/descriptor.h"
#include "fs/directory.h"
#include "fs/errors.h"

namespace fs {

// Exclusive locks (flock) on directories, held until it goes or the process
// ends. A lock is the directory's own, whatever path reached it.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // Adds the lock of the directory to those held (nothing when this lock
  // holds it already, by whatever path). Never waits: 32 when another
  // process (or another lock of this one) holds it, else the failure of
  // opening the directory (3 when it is missing).
  Failure Take(const std::string& path);
  // The same for a directory held: its lock, whatever path reaches it now.
  Failure Take(const Directory& directory);
  // Whether another process holds the lock now, read from the kernel's
  // table of locks without taking one (where there is no such table, by a
  // shared lock held for the moment of the test). False also when the
  // directory can't be found.
  static bool HeldElsewhere(const std::string& path);

 private:
  Failure TakeOn(Descriptor fd);  // POSIX's: the flock of that open of it
  std::vector<Descriptor> held_;
};

}  // namespace fs
