// How Win32's errors map onto the run's codes: the board's system numbered
// them first, so most are the run's codes as they stand.
#include "fs/errors.h"

#include <windows.h>

#include "fs/system.h"
#include "fs/windows/text.h"

namespace fs {
namespace {

constexpr FailureCode kGeneralFailure = 12;  // added to the critical base

// A number the run gives a meaning of its own (and the command line's
// statuses 64, 65, 74, and 255 of a run cut short): a Win32 number equal
// to one must not pass for it.
bool IsRunCode(int number) {
  switch (number) {
    case 64:
    case 65:
    case 74:
    case 255:
    case code::kShortRead:
    case code::kShortWrite:
      return true;
    default:
      return number >= code::kCriticalErrorBase &&
             number <= code::kCriticalErrorBase + kGeneralFailure;
  }
}

// A right the new file can't take, for want of support: refused access.
bool RightRefused(int error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_INVALID_FUNCTION;
}

}  // namespace

FailureCode FromErrno(int error, Operation operation) {
  if (operation == Operation::KeepRights && RightRefused(error)) {
    return code::kAccessDenied;
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      // As the board's system told a missing directory changed to.
      return operation == Operation::ChangeDirectory ? code::kPathNotFound
                                                     : code::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_DRIVE:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return static_cast<FailureCode>(error);
    // A file where a directory was named is a path not found, as Linux's
    // ENOTDIR; a name no Windows name can be, as the board's system told it.
    case ERROR_DIRECTORY:
      return code::kPathNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return operation == Operation::ChangeDirectory ? code::kPathNotFound
                                                     : code::kFileNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return code::kAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return code::kShortWrite;
    default:
      // 19 to 31 are the critical errors, numbered from write-protect on.
      if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE) {
        return static_cast<FailureCode>(code::kCriticalErrorBase + (error - ERROR_WRITE_PROTECT));
      }
      return error > 0 && error < 256 && !IsRunCode(error)
                 ? static_cast<FailureCode>(error)
                 : static_cast<FailureCode>(code::kCriticalErrorBase + kGeneralFailure);
  }
}

// Win32's numbers become 2 and 3 from several errors ("File not found" for
// a missing directory, "Directory name invalid", "Invalid name"): each code
// is told in its own words.
std::string CodeOwnWords(FailureCode code) {
  switch (code) {
    case code::kFileNotFound: return "File not found";
    case code::kPathNotFound: return "Path not found";
    default: return {};
  }
}

Failure TooManyOpenFiles() { return {code::kTooManyOpenFiles, ERROR_TOO_MANY_OPEN_FILES}; }

std::string SystemErrorWords(int error) {
  wchar_t* words = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text = size > 0 ? windows::Narrow({words, size}) : "";
  ::LocalFree(words);
  // The system's sentence ends with a full stop and a line end; the run's
  // reasons have neither.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace fs
