// The standard streams are put in binary mode at start: the C runtime's
// text mode would make the report's CR LF a CR CR LF: each bare LF is made
// CR LF as it is written to a file or a pipe instead. A console is written as UTF-16:
// given the bytes, it would read the UTF-8 of a name in its code page.
#include "runend/output.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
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

HANDLE StandardHandle(Stream stream) {
  return ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Whole lines of UTF-8 as UTF-16, in pieces a console takes at once.
void WriteToConsole(HANDLE handle, std::string_view text) {
  constexpr std::size_t kPiece = 16 * 1024;
  while (!text.empty()) {
    std::size_t size = text.size() < kPiece ? text.size() : kPiece;
    // Never a character cut in two: back to the start of the last one.
    while (size < text.size() && size > 0 &&
           (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
      --size;
    }
    if (size == 0) size = text.size() < kPiece ? text.size() : kPiece;
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(size),
                                           nullptr, 0);
    std::wstring units(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(size), units.data(), wide);
    for (std::size_t done = 0; done < units.size();) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, units.data() + done, static_cast<DWORD>(units.size() - done),
                           &written, nullptr) ||
          written == 0) {
        return;
      }
      done += written;
    }
    text.remove_prefix(size);
  }
}

}  // namespace

std::string InFileLineEnds(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
    lines += text[i];
  }
  return lines;
}

void WriteAll(Stream stream, std::string_view whole) {
  if (const HANDLE handle = StandardHandle(stream); IsConsole(handle)) {
    WriteToConsole(handle, whole);
    return;
  }
  // A file or a pipe is read by type and Notepad: CR LF.
  const std::string lines = InFileLineEnds(whole);
  const std::string_view text = lines;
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

bool IsTerminal(Stream stream) { return IsConsole(StandardHandle(stream)); }

int TerminalColumns(Stream stream) {
  const HANDLE handle = StandardHandle(stream);
  if (!IsConsole(handle)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handle, &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void ExitNow(int status) { std::_Exit(status); }

}  // namespace runend
