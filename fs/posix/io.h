// Inside fs/posix/ only: the one loop of each kind that every read, write
// and listing of fs/ goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "fs/directory.h"
#include "fs/errors.h"
#include "fs/file.h"
#include "fs/posix/retry.h"

namespace fs::posix {

// The descriptor the *at calls take for the directory: its own, or
// AT_FDCWD for the working directory.
inline int At(const Directory& directory) {
  return directory.Held() ? directory.Handle() : AT_FDCWD;
}

// A file's facts as a stat gives them.
FileFacts FactsOf(const struct stat& st);

// fs::RenameNoReplace, saying whether the name was taken by a hard link
// (the old name then erased).
Failure RenameNoReplace(const Directory& directory, const std::string& from,
                        const std::string& to, bool& by_link);

// The entry `name` of the directory `at`, not followed (fstatat), made
// again while interrupted.
int Lstat(int at, const std::string& name, struct stat& st);

// Removes the name from the directory `at`: 0, or the errno it failed
// with. Gone already after an interrupted attempt counts as done.
int Unlink(int at, const std::string& name);

// Up to `size` bytes at `offset` (pread), or at the file's position where
// `offset` is negative (read); fewer only at the end or on a failure, and
// `done` says how many came either way.
Failure ReadFully(int fd, std::uint8_t* data, std::size_t size, std::int64_t offset,
                  std::size_t& done);

// All `size` bytes at `offset` (pwrite), or at the position where it is
// negative (write). A write that takes nothing is 101, as a full disk;
// `done` says how many were taken either way.
Failure WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset,
                 std::size_t& done);

// Each entry but "." and ".." of the directory at `path` (from `at`), as read, given to
// `visit` with the directory's descriptor (to look at it from there). Stops
// at the visit's first failure and gives it; else the failure of the open,
// as `open`, or of a read, as `read`.
using EntryVisit = std::function<Failure(int directory, const char* name)>;
Failure ListDirectory(int at, const char* path, Operation open, Operation read,
                      const EntryVisit& visit);

}  // namespace fs::posix
