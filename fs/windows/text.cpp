#include "fs/windows/text.h"

#include <windows.h>

namespace fs::windows {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With the length given, no terminator is counted or written: the two bytes of "é" give a size
  // of 1.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
  }
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr,
                                         0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 0, '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), narrow.data(), size,
                          nullptr, nullptr);
  }
  return narrow;
}

char DriveLetter(std::string_view path) {
  const char c = path.size() >= 2 && path[1] == ':' ? path[0] : 0;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : 0;
}

std::wstring SystemPath(std::string_view utf8) {
  const std::wstring path = Wide(utf8);
  if (path.empty() || path.rfind(L"\\\\?\\", 0) == 0) return path;
  // A device path names what the long form names.
  if (path.rfind(L"\\\\.\\", 0) == 0) return L"\\\\?\\" + path.substr(4);
  // Made absolute first: the long form takes no "." or "..", and no "/".
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (size == 0) return path;
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);
  }
  // From a working directory in the long form already, so is the result.
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace fs::windows
