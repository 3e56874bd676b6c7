#include "fs/errors.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "fs/fs.h"
#include "typed_directory.h"

namespace fs {
namespace {

using Op = Operation;

struct Row {
  int error;
  Op operation;
  FailureCode expected;
};

// One row per mapping; where the operation decides, a row for each side.
constexpr Row kTable[] = {
    {ENOENT, Op::Rename, 2},
    {ENOENT, Op::Open, 2},
    {ENOENT, Op::Erase, 2},
    {ENOENT, Op::ChangeDirectory, 3},
    {ENOTDIR, Op::ChangeDirectory, 3},
    {ENOTDIR, Op::Open, 3},
    {ENAMETOOLONG, Op::ChangeDirectory, 3},
    {EMFILE, Op::Create, 4},
    {ENFILE, Op::Open, 4},
    {EACCES, Op::Open, 5},
    {EPERM, Op::Rename, 5},
    {EEXIST, Op::Create, 5},
    {EEXIST, Op::Rename, 5},
    {EISDIR, Op::Open, 5},
    {ENOTEMPTY, Op::Rename, 5},
    {ETXTBSY, Op::Open, 5},
    {ELOOP, Op::Open, 5},
    {ENOSPC, Op::Write, 101},
    {EDQUOT, Op::Write, 101},
    {EFBIG, Op::Write, 101},
    {ENOSPC, Op::Sync, 101},
    {EDQUOT, Op::Close, 101},
    {ENOSPC, Op::Create, 5},
    {EDQUOT, Op::Create, 5},
    {ENOSPC, Op::Rename, 5},
    {EROFS, Op::Rename, 150},
    {EROFS, Op::Create, 150},
    {EROFS, Op::Open, 150},
    {ENOMEDIUM, Op::ChangeDirectory, 152},
    {ENXIO, Op::Open, 152},
    {ENODEV, Op::Open, 152},
    {ENETDOWN, Op::Read, 152},
    {ENETUNREACH, Op::Write, 152},
    {ETIMEDOUT, Op::Sync, 152},
    {EHOSTDOWN, Op::Open, 152},
    {ENOTCONN, Op::Close, 152},
    {EIO, Op::Write, 160},
    {EIO, Op::Sync, 160},
    {EIO, Op::Close, 160},
    {EIO, Op::Create, 160},
    {EIO, Op::Rename, 160},
    {EIO, Op::Erase, 160},
    {EIO, Op::Read, 161},
    {EIO, Op::Open, 161},
    {EIO, Op::Query, 161},
    {EIO, Op::ChangeDirectory, 161},
    // Any other errno is reported as itself...
    {EINVAL, Op::Rename, EINVAL},
    {EBUSY, Op::Erase, EBUSY},
    {EXDEV, Op::Rename, EXDEV},
    {EOVERFLOW, Op::Open, EOVERFLOW},
    {ESTALE, Op::Read, ESTALE},
    // ...unless it would pass for one of the run's own codes or for success.
    {ESRCH, Op::Open, 162},
    {EINTR, Op::Close, 162},
    {EPIPE, Op::Write, 162},  // 32, the sharing violation
    {ENONET, Op::Open, 162},  // 64, the usage error
    {ENOPKG, Op::Open, 162},  // 65, a copy left undecided
    {EBADMSG, Op::Read, 162},  // 74, a failed write to standard output
    {ENOTBLK, Op::Open, 162},
    {0, Op::Write, 162},
    {-1, Op::Write, 162},
    {256, Op::Write, 162},
    {512 + 5, Op::Open, 162},
};

TEST(FromErrno, MapsEachErrorOntoTheRunsCode) {
  for (const Row& row : kTable) {
    SCOPED_TRACE("errno " + std::to_string(row.error) + " operation " +
                 std::to_string(static_cast<int>(row.operation)));
    EXPECT_EQ(FromErrno(row.error, row.operation), row.expected);
  }
}

// Whatever the errno, the exit status (the low 8 bits) never reads success.
TEST(FromErrno, NeverEndsInSuccess) {
  for (int error = -2; error < 1100; ++error) {
    for (int op = 0; op <= static_cast<int>(Op::Query); ++op) {
      FailureCode code = FromErrno(error, static_cast<Op>(op));
      ASSERT_NE(code & 0xFF, 0) << "errno " << error << " op " << op;
    }
  }
}

// The codes that come from no errno: a drive letter never reaches the system.
TEST(ChangeToTypedDirectory, DriveLetterIsInvalidDrive) {
  for (const char* typed : {"G:\\FB", "g:", "Z:\\", "A:FILEBASE"}) {
    EXPECT_EQ(restamp_test::ChangeToTypedDirectory(typed, "/"), code::kInvalidDrive) << typed;
  }
  EXPECT_EQ(restamp_test::ChangeToTypedDirectory("\\no\\such\\place\\here", "/"),
            code::kPathNotFound);
}

// A failure keeps the reason of the call that failed, whatever failed
// after it: the report may be written long after.
TEST(Failure, KeepsItsOwnReasonAfterLaterFailures) {
  const Failure missing = ChangeDirectory("/no/such/place/here");
  const Failure not_a_directory = ChangeDirectory("/dev/null");
  const Failure refused = code::kShortRead;
  EXPECT_EQ(missing, code::kPathNotFound);
  EXPECT_EQ(missing.Error, ENOENT);
  EXPECT_EQ(not_a_directory.Error, ENOTDIR);
  EXPECT_EQ(FailureReason(missing), "No such file or directory");
  EXPECT_EQ(FailureReason(not_a_directory), "Not a directory");
  EXPECT_EQ(FailureReason(refused), "the last record is incomplete");
  EXPECT_EQ(FailureReason({code::kSharingViolation, EAGAIN}), "in use by another process");
  EXPECT_FALSE(ChangeDirectory("."));
}

}  // namespace
}  // namespace fs
