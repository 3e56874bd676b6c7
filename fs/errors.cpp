#include "fs/errors.h"

#include <cerrno>

namespace fs {
namespace {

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

}  // namespace

FailureCode FromErrno(int error, Operation operation) {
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
      // Data that did not fit is a short write; a name that did not fit, a
      // full directory, is refused access as the board's system did.
      return operation == Operation::Write || operation == Operation::Sync
                 ? code::kShortWrite
                 : code::kAccessDenied;
    case EROFS:
      return code::kCriticalErrorBase + 0;  // write-protected medium
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return code::kCriticalErrorBase + 2;  // drive not ready
    case EIO:
      return code::kCriticalErrorBase + (Writes(operation) ? 10 : 11);
    default:
      // Reported as the system numbers it; never turned into success.
      return error > 0 && error < 0x7FFF ? static_cast<FailureCode>(error)
                                         : code::kCriticalErrorBase + 12;
  }
}

}  // namespace fs
