// The run's failure codes, and how this system's errors map onto them.
#pragma once

#include <cstdint>
#include <string>

namespace fs {

using FailureCode = std::int16_t;

namespace code {
constexpr FailureCode kFileNotFound = 2;
constexpr FailureCode kPathNotFound = 3;
constexpr FailureCode kTooManyOpenFiles = 4;
constexpr FailureCode kAccessDenied = 5;
constexpr FailureCode kInvalidDrive = 15;
// Another process holds what the run needs to itself.
constexpr FailureCode kSharingViolation = 32;
constexpr FailureCode kShortRead = 100;
constexpr FailureCode kShortWrite = 101;
constexpr FailureCode kCriticalErrorBase = 150;
}  // namespace code

// What the failed call was doing; some errors mean different things by it.
enum class Operation {
  ChangeDirectory,
  Rename,
  Create,
  Open,
  Read,
  Write,
  Sync,
  Close,
  Erase,
  Query,
  KeepRights,  // an ACL, an attribute or a file flag given to the new file
};

// The failure code of a failed call with this errno; never 0 and never a
// multiple of 256. ENOENT 2 (3 for a change of directory); ENOTDIR and
// ENAMETOOLONG 3; EMFILE, ENFILE 4; EACCES, EPERM, EEXIST, EISDIR, ENOTEMPTY,
// ETXTBSY, ELOOP 5; ENOSPC, EDQUOT, EFBIG 101 when storing data (write, sync,
// close), else 5; EROFS 150; a missing or unready medium or network drive
// 152; EIO 160 where the operation changes the disk, else 161; a right the
// file system won't take (EOPNOTSUPP, EINVAL, ENOSPC...) 5. Any other
// errno is its own number, unless that is one of the run's codes above
// (EINTR is 4, EPIPE 32) or a status of the command line's own (64, 65, 74:
// EBADMSG), which becomes 162, general failure.
FailureCode FromErrno(int error, Operation operation);

// A failed call's code and the system error behind it, together, so that
// the reason goes with the failure to wherever it is reported, whatever
// calls came between. It reads as its code where callers test or compare it.
struct Failure {
  FailureCode Code = 0;
  int Error = 0;  // the errno that explains it; 0 where none does
  constexpr Failure() = default;
  constexpr Failure(FailureCode code, int error = 0) : Code(code), Error(error) {}
  constexpr operator FailureCode() const { return Code; }
};

// The failure of a system call that failed with this errno, mapped as
// FromErrno maps it; none for 0, a call that succeeded.
Failure FailedCall(int error, Operation operation);

// 4 with this system's own error for a process out of open files, for a
// check that finds too few left before it opens any.
Failure TooManyOpenFiles();

// The system's words for why the call failed ("No space left on device"),
// or, for a failure that came from no system error (a partial record, a
// name that exists), the code's own words.
std::string FailureReason(const Failure& failure);
// A bare code has lost its reason: take the Failure instead.
std::string FailureReason(FailureCode) = delete;

}  // namespace fs
