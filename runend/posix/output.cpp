#include "runend/output.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace runend {

namespace {

int Descriptor(Stream stream) { return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

void WriteAll(Stream stream, std::string_view text) {
  const int fd = Descriptor(stream);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string InFileLineEnds(std::string_view text) { return std::string(text); }

bool IsTerminal(Stream stream) { return ::isatty(Descriptor(stream)) != 0; }

int TerminalColumns(Stream stream) {
  winsize size{};
  // Only a terminal answers; one that can't tell its size is taken as the
  // PC's 80 columns.
  if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col == 0 ? 80 : size.ws_col;
}

void ExitNow(int status) { ::_exit(status); }

}  // namespace runend
