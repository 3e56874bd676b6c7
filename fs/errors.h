// The run's failure codes, and how this system's errors map onto them.
#pragma once

#include <cstdint>

namespace fs {

using FailureCode = std::int16_t;

namespace code {
constexpr FailureCode kFileNotFound = 2;
constexpr FailureCode kPathNotFound = 3;
constexpr FailureCode kTooManyOpenFiles = 4;
constexpr FailureCode kAccessDenied = 5;
constexpr FailureCode kInvalidDrive = 15;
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
};

// The failure code of a failed call with this errno. Never 0.
FailureCode FromErrno(int error, Operation operation);

}  // namespace fs
