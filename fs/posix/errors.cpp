// How this system's errors map onto the run's codes.
#include "fs/errors.h"

#include <cerrno>
#include <cstring>

#include "fs/system.h"

namespace fs {
namespace {

// Critical-error numbers of the board's system, added to the base.
constexpr FailureCode kWriteProtected = 0;
constexpr FailureCode kDriveNotReady = 2;
constexpr FailureCode kWriteFault = 10;
constexpr FailureCode kReadFault = 11;
constexpr FailureCode kGeneralFailure = 12;

FailureCode Critical(FailureCode number) {
  return code::kCriticalErrorBase + number;
}

// Operations that change what is on the disk; a device fault there is a
// write fault, anywhere else a read fault.
bool Writes(Operation operation) {
  switch (operation) {
    case Operation::ChangeDirectory:
    case Operation::Open:
    case Operation::Read:
    case Operation::Query:
      return false;
    default:
      return true;
  }
}

// Data that did not fit. The kernel may report it at the write, at the
// flush or, on network file systems, at the close.
bool StoresData(Operation operation) {
  return operation == Operation::Write || operation == Operation::Sync ||
         operation == Operation::Close;
}

// A number the run gives a meaning of its own; an errno that happens to
// equal one must not pass for it (EINTR is 4, EPIPE 32, ENETUNREACH 101).
// The command line's own statuses too: 64 a usage error, 65 a copy left
// undecided, 74 a failed write to standard output (EBADMSG, ext4's
// checksum error, is 74).
bool IsRunCode(int number) {
  switch (number) {
    case 64:
    case 65:
    case 74:
    case code::kFileNotFound:
    case code::kPathNotFound:
    case code::kTooManyOpenFiles:
    case code::kAccessDenied:
    case code::kInvalidDrive:
    case code::kSharingViolation:
    case code::kShortRead:
    case code::kShortWrite:
      return true;
    default:
      return number >= code::kCriticalErrorBase &&
             number <= code::kCriticalErrorBase + kGeneralFailure;
  }
}

// A right of the old file that the new one can't take, for want of room,
// support or permission, leaves it without that right: refused access.
bool RightRefused(int error) {
  switch (error) {
    case EOPNOTSUPP:
    case ENOTTY:
    case EINVAL:
    case E2BIG:
    case ERANGE:
    case ENOSPC:
    case EDQUOT:
      return true;
    default:
      return false;
  }
}

}  // namespace

FailureCode FromErrno(int error, Operation operation) {
  if (operation == Operation::KeepRights && RightRefused(error)) {
    return code::kAccessDenied;
  }
  switch (error) {
    case ENOENT:
      return operation == Operation::ChangeDirectory ? code::kPathNotFound
                                                     : code::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return code::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return code::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case ETXTBSY:
    case ELOOP:  // a link met where a record file stood
      return code::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // A name that did not fit (no free inode, a full directory) is refused
      // access, as a full root directory was on the board's system.
      return StoresData(operation) ? code::kShortWrite : code::kAccessDenied;
    case EROFS:
      return Critical(kWriteProtected);
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    // A network drive that can't be reached is a drive that is not ready.
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return Critical(kDriveNotReady);
    case EIO:
      return Critical(Writes(operation) ? kWriteFault : kReadFault);
    default:
      // Reported as the system numbers it; never success, and never a number
      // the exit status would turn into 0 or into one of the run's own codes.
      return error > 0 && error < 256 && !IsRunCode(error)
                 ? static_cast<FailureCode>(error)
                 : Critical(kGeneralFailure);
  }
}

std::string SystemErrorWords(int error) { return std::strerror(error); }

// errno's words are each one of its code's, and say which ("Not a
// directory").
std::string CodeOwnWords(FailureCode) { return {}; }

Failure TooManyOpenFiles() { return {code::kTooManyOpenFiles, EMFILE}; }

}  // namespace fs
