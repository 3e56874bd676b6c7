// What the DOS lookup asks of this system (fs/system.h), and the home
// directory it starts "~" from.
#include "fs/system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "fs/descriptor.h"
#include "fs/dos_path.h"
#include "fs/posix/io.h"

namespace fs {

// Lets the DOS lookup take a leading "~" for the directory HomeDirectory() gives.
bool TypedTildeIsHome() { return true; }

Failure LookUpEntry(const std::string& path) {
  struct stat st;
  return posix::Lstat(AT_FDCWD, path, st) == 0 ? Failure() : FailedCall(errno, Operation::Query);
}

bool EntryNames(const std::string& directory, std::vector<std::string>& names) {
  return posix::ListDirectory(AT_FDCWD, directory.c_str(), Operation::Query, Operation::Query,
                              [&](int, const char* name) {
                                names.emplace_back(name);
                                return Failure();
                              }) == 0;
}

Failure ReadWholeFile(const std::string& path, std::string& text) {
  // Non-blocking, so that a FIFO under the map's name can't hang the start.
  const Descriptor fd(
      RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.IsOpen()) {
    // A file in the path where a directory should be: nothing is there either.
    return errno == ENOTDIR ? Failure(code::kFileNotFound, errno)
                            : FailedCall(errno, Operation::Open);
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return FailedCall(errno, Operation::Query);
  if (!S_ISREG(st.st_mode)) return Failure(code::kAccessDenied);
  std::uint8_t buffer[4096];
  std::size_t done = sizeof buffer;
  Failure failure;
  while (failure == 0 && done == sizeof buffer) {
    failure = posix::ReadFully(fd.Get(), buffer, sizeof buffer, -1, done);
    text.append(reinterpret_cast<const char*>(buffer), done);
  }
  return failure;
}

std::string HomeDirectory() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested)
                                         : 16384);
  passwd entry;
  passwd* found = nullptr;
  // getpwuid_r returns its error instead of setting errno; ERANGE means the buffer is too small
  // for the entry's strings, so 1024 bytes would become 2048.
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(),
                      &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // pw_dir points into `buffer`, so it is copied into the result before that goes. A user without
  // an entry leaves `found` null.
  return found != nullptr && found->pw_dir != nullptr ? found->pw_dir : "";
}

}  // namespace fs
