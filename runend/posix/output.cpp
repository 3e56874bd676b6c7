#include "runend/output.h"

#include <cerrno>
#include <unistd.h>

namespace runend {

void WriteAll(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void ExitNow(int status) { ::_exit(status); }

}  // namespace runend
