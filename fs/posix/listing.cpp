/*
 * Adds the regular files of one directory whose names pass the extension test to the caller's
 * list, each with its facts from a stat made through the descriptor that the listing hands over.
 */
#include "fs/system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "fs/posix/io.h"

namespace fs {

// `found` isn't cleared first, and what was added before a failure stays in it.
Failure AppendRecordFiles(const Directory& directory, std::string_view extension,
                          std::vector<FoundEntry>& found) {
  return posix::ListDirectory(
      posix::At(directory), ".", Operation::Query, Operation::Query, [&](int directory, const char* name) {
        if (!ExtensionIs(name, extension)) return Failure();
        struct stat st;
        if (RetryOnInterrupt(
                [&] { return ::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
          // Gone since it was read.
          return errno == ENOENT ? Failure() : FailedCall(errno, Operation::Query);
        }
        // The stat didn't follow links, so a symbolic link is left out even where it points to a
        // regular file.
        if (S_ISREG(st.st_mode)) {
          found.push_back({name, static_cast<std::int64_t>(st.st_size), st.st_mode & 07777,
                           st.st_uid, st.st_gid, static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::uint32_t>(st.st_nlink)});
        }
        return Failure();
      });
}

}  // namespace fs
