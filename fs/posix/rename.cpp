#include "fs/rename.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/descriptor.h"
#include "fs/posix/io.h"

namespace fs {
namespace {

using posix::Lstat;
using posix::Unlink;

// After an interrupted rename whose retry finds no `from`: the first attempt
// moved it when `from` is gone and `to` is there. Anything else is a
// failure, and the file is still under one of its two names.
bool Moved(int at, const std::string& from, const std::string& to) {
  struct stat st;
  return Lstat(at, from, st) != 0 && errno == ENOENT && Lstat(at, to, st) == 0;
}

// Both names for one file: an interrupted link took effect.
bool SameFile(int at, const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return Lstat(at, a, sa) == 0 && Lstat(at, b, sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Without hard links either (vfat, exfat): the name is first taken by an
// exclusive create, an empty placeholder this run owns, and the file is then
// renamed over it, the only file the plain rename may replace. A second run
// meets the taken name at its own exclusive create. A run killed between the
// two leaves the empty placeholder beside the untouched file: a leftover
// like any other, which the next run stops at.
Failure RenameOverPlaceholder(int at, const std::string& from, const std::string& to) {
  // An interrupted create that did take the name gives EEXIST again: 5, the
  // file untouched beside the placeholder, as after a kill between the two.
  // Held open to the end, so that its inode number can't pass to another
  // file meanwhile: the check below then names the placeholder for certain.
  // An empty file that held nothing: how its close ends changes nothing.
  const Descriptor fd(RetryOnInterrupt([&] {
    return ::openat(at, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  }));
  if (!fd.IsOpen()) return FailedCall(errno, Operation::Rename);
  struct stat own, now;
  Failure result;
  bool interrupted = false;
  int error = 0;
  if (RetryOnInterrupt([&] { return ::fstat(fd.Get(), &own); }) != 0) {
    result = FailedCall(errno, Operation::Rename);
  } else if (Lstat(at, to, now) != 0) {
    result = errno == ENOENT ? Failure(code::kAccessDenied) : FailedCall(errno, Operation::Rename);
  } else if (now.st_dev != own.st_dev || now.st_ino != own.st_ino) {
    result = code::kAccessDenied;  // not the run's own: it is never replaced
  } else if ((error = ErrorOf([&] { return ::renameat(at, from.c_str(), at, to.c_str()); },
                              &interrupted)) != 0 &&
             !(interrupted && error == ENOENT && Moved(at, from, to))) {
    result = FailedCall(error, Operation::Rename);
    // The file is untouched; the placeholder, still the run's own, goes too,
    // so that it doesn't stop the next run.
    if (Lstat(at, to, now) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino) {
      (void)Unlink(at, to);
    }
  }
  return result;
}

// For file systems that refuse RENAME_NOREPLACE: a hard link fails where the
// name exists.
Failure RenameByLink(int at, const std::string& from, const std::string& to, bool& by_link) {
  bool interrupted = false;
  const int error =
      ErrorOf([&] { return ::linkat(at, from.c_str(), at, to.c_str(), 0); }, &interrupted);
  if (error == 0 || (interrupted && error == EEXIST && SameFile(at, from, to))) {
    by_link = true;
    const int unlinked = Unlink(at, from);
    return unlinked == 0 ? Failure() : FailedCall(unlinked, Operation::Rename);
  }
  if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) {
    return FailedCall(error, Operation::Rename);
  }
  return RenameOverPlaceholder(at, from, to);
}

}  // namespace

Failure RenameNoReplace(const Directory& directory, const std::string& from,
                        const std::string& to) {
  bool by_link = false;
  return posix::RenameNoReplace(directory, from, to, by_link);
}

Failure posix::RenameNoReplace(const Directory& directory, const std::string& from,
                               const std::string& to, bool& by_link) {
  by_link = false;
  // A retry after an attempt that took effect finds no `from`: ENOENT.
  const int at = posix::At(directory);
  bool interrupted = false;
  const int error = ErrorOf([&] {
    return ::renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE);
  }, &interrupted);
  if (error == EINVAL || error == ENOSYS) return RenameByLink(at, from, to, by_link);
  if (interrupted && error == ENOENT && Moved(at, from, to)) return {};
  return FailedCall(error, Operation::Rename);
}

Failure RenameOver(const Directory& directory, const std::string& from, const std::string& to) {
  // A retry after an attempt that took effect finds no `from`.
  const int at = posix::At(directory);
  bool interrupted = false;
  const int error =
      ErrorOf([&] { return ::renameat(at, from.c_str(), at, to.c_str()); }, &interrupted);
  if (interrupted && error == ENOENT && Moved(at, from, to)) return {};
  return FailedCall(error, Operation::Rename);
}

Failure ReplaceOwnFile(const std::string& from, const std::string& to) {
  return FailedCall(ErrorOf([&] { return ::rename(from.c_str(), to.c_str()); }),
                    Operation::Rename);
}

}  // namespace fs
