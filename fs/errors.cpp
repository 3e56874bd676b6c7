#include "fs/errors.h"

#include "fs/system.h"

namespace fs {
namespace {

std::string CodeWords(FailureCode failure) {
  switch (failure) {
    // As the board's system named them, and Windows names them still.
    case code::kFileNotFound: return "File not found";
    case code::kPathNotFound: return "Path not found";
    case code::kTooManyOpenFiles: return "too many open files";
    case code::kAccessDenied: return "access denied";
    case code::kInvalidDrive: return "a drive letter names no directory here";
    case code::kSharingViolation: return "in use by another process";
    case code::kShortRead: return "the last record is incomplete";
    case code::kShortWrite: return "the disk is full";
    default: return "error " + std::to_string(failure);
  }
}

}  // namespace

Failure FailedCall(int error, Operation operation) {
  if (error == 0) return {};
  return {FromErrno(error, operation), error};
}

std::string FailureReason(const Failure& failure) {
  // No errno passes for 32, so another process's hold is told in its words.
  if (failure.Code == code::kSharingViolation) return CodeWords(failure.Code);
  if (std::string words = CodeOwnWords(failure.Code); !words.empty()) return words;
  return failure.Error > 0 ? SystemErrorWords(failure.Error) : CodeWords(failure.Code);
}

}  // namespace fs
