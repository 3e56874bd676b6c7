#include "fs/paths.h"

#include <windows.h>

#include "fs/directory.h"
#include "fs/flush.h"
#include "fs/system.h"
#include "fs/windows/handle.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

using windows::SystemPath;

// A drive letter with nothing behind it: the board's system told it as an
// invalid drive, where Win32 names only the missing path.
bool UnknownDrive(const std::string& path) {
  const char drive = windows::DriveLetter(path);
  if (drive == 0) return false;
  const wchar_t root[] = {wchar_t(drive), L':', L'\\', L'\0'};
  return ::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

// The long-path prefix taken off again: the run shows and joins the names
// as the operator knows them.
std::string Shown(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  return windows::Narrow(path);
}

}  // namespace

char ShownSeparator() { return '\\'; }

// A ':' is a drive ("C:X.HDR") or a stream ("X.HDR:s"); "..." and ". " are
// ".." to Win32, which drops a name's trailing dots and spaces.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
    return false;
  }
  return name.find_first_not_of(". ") != std::string_view::npos;
}

// Windows' own tool for it: fsutil, from a console run as an administrator.
std::string CutCommand(std::string_view file, std::int64_t length) {
  return "fsutil file seteof " + ShellWord(file) + " " + std::to_string(length);
}

// Quoted for cmd.exe (and PowerShell) in double quotes, which no Windows
// name holds.
std::string ShellWord(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '\\' || c == '/' || c == '.' ||
                      c == '_' || c == '-' || c == '+' || c == ':');
  }
  if (plain) return std::string(text);
  // Backslashes before the closing quote would escape it: doubled.
  std::string quoted = "\"" + std::string(text);
  const std::size_t last = quoted.find_last_not_of('\\');
  quoted.append(quoted.size() - last - 1, '\\');
  return quoted + "\"";
}

bool IsAbsoluteSystemPath(const std::string& path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  return (windows::DriveLetter(path) != 0 && path.size() >= 3 && separator(path[2])) ||
         (path.size() >= 2 && separator(path[0]) && separator(path[1]));
}

std::string FromStart(const std::string& start, const std::string& path) {
  // From a drive's own current directory ("C:BBS"), or from the root of the
  // start's drive ("\BBS"): as the system resolves them, as cmd read them.
  if (windows::DriveLetter(path) != 0 || path.starts_with('\\') || path.starts_with('/')) {
    const std::wstring wide = windows::Wide(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      const DWORD size = ::GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
      if (size == 0) break;
      if (size < full.size()) {
        full.resize(size);
        return windows::Narrow(full);
      }
      full.resize(size);
    }
  }
  return start + (start.back() == '\\' || start.back() == '/' ? "" : "\\") + path;
}

// Drive letters are the system's own here: no map.
// The system's own drive letters: every BASE is a path of this system.
PathForm CommandLineForm(std::string_view) { return PathForm::System; }

std::string TypedDriveRoot(char letter, const DriveMap&) {
  const std::string root = {letter, ':', '\\'};
  return UnknownDrive(root) ? "" : root;
}

std::string CurrentDirectory() {
  const std::string found = WorkingDirectory();
  return found.empty() ? "C:\\" : found;
}

std::string WorkingDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetCurrentDirectoryW(DWORD(path.size()), path.data());
    if (size == 0) return "";
    if (size < path.size()) {
      path.resize(size);
      return Shown(path);
    }
    path.resize(size);
  }
}

Failure ChangeDirectory(const std::string& path) {
  if (UnknownDrive(path)) return code::kInvalidDrive;
  if (::SetCurrentDirectoryW(SystemPath(path).c_str())) return {};
  return windows::LastFailure(Operation::ChangeDirectory);
}

bool SameDirectory(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& path, std::uint64_t& volume, std::uint64_t& index) {
    const HANDLE handle = windows::OpenToQuery(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool directory = ::GetFileInformationByHandle(handle, &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           windows::IdentityOf(handle, volume, index);
    ::CloseHandle(handle);
    return directory;
  };
  std::uint64_t va, ia, vb, ib;
  return identify(a, va, ia) && identify(b, vb, ib) && va == vb && ia == ib;
}

Failure Directory::Open(const std::string& path, Directory& out) {
  if (UnknownDrive(path)) return code::kInvalidDrive;
  // Shared for reading and writing, never for deletion: while it is held
  // the directory can't be renamed or removed, and its entries still can.
  Directory opened;
  opened.fd_.Reset(windows::AdoptHandle(::CreateFileW(
      SystemPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
      nullptr)));
  if (!opened.fd_.IsOpen()) return windows::LastFailure(Operation::ChangeDirectory);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(windows::HandleOf(opened.fd_.Get()), &info)) {
    return windows::LastFailure(Operation::ChangeDirectory);
  }
  // A file opened as a directory: as the change into it fails.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return FailedCall(ERROR_DIRECTORY, Operation::ChangeDirectory);
  }
  opened.path_ = Shown(SystemPath(path));
  out = std::move(opened);
  return {};
}

Failure Directory::Identify(Identity& out) const {
  if (!Held()) return IdentifyPath(".", out);
  if (!windows::IdentityOf(windows::HandleOf(fd_.Get()), out.Device, out.Inode)) {
    return windows::LastFailure(Operation::Query);
  }
  return {};
}

// A handle that may flush a directory needs writing: the flush opens one
// by the held path, which the held handle keeps from being renamed.
Failure Directory::Sync() const { return SyncDirectory(Held() ? path_ : "."); }

Failure IdentifyPath(const std::string& path, Identity& out) {
  if (UnknownDrive(path)) return code::kInvalidDrive;
  const HANDLE handle = windows::OpenToQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return windows::LastFailure(Operation::Query);
  const bool known = windows::IdentityOf(handle, out.Device, out.Inode);
  const Failure failure = known ? Failure() : windows::LastFailure(Operation::Query);
  ::CloseHandle(handle);
  return failure;
}

std::size_t OpenFileLimit() {
  // Handles are limited by memory alone; the C runtime's table of
  // descriptors, through which the run holds them, is the bound (msvcrt's).
  return 2048;
}

}  // namespace fs
