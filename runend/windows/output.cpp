// The standard streams are put in binary mode at start: the C runtime's
// text mode would make the report's CR LF a CR CR LF, and every line the
// program writes already ends as it must.
#include "runend/output.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace runend {
namespace {

bool SetBinary() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  return true;
}
// In the file every run links, so that it happens before main.
const bool binary_streams = SetBinary();

}  // namespace

void WriteAll(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Output ? 1 : 2;
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t left = text.size() - done;
    const unsigned chunk = left > 1u << 30 ? 1u << 30 : static_cast<unsigned>(left);
    const int n = ::_write(fd, text.data() + done, chunk);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool IsTerminal(Stream stream) {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

int TerminalColumns(Stream stream) {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return 0;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handle, &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void ExitNow(int status) { std::_Exit(status); }

}  // namespace runend
