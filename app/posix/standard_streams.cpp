/*
 * Fills closed descriptors 0 to 2 with /dev/null, so that a file opened later can't land on one
 * and take the program's output, and tells why a write failed.
 */
#include "app/standard_streams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace app {

bool OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

std::optional<WriteFailure> WriteText(std::FILE* stream, const std::string& text) {
  // Zeroed so that an older error isn't reported; a failure that sets none counts as EIO.
  errno = 0;
  if (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0) return std::nullopt;
  const int error = errno != 0 ? errno : EIO;
  return WriteFailure{error == EPIPE, std::strerror(error)};
}

}  // namespace app
