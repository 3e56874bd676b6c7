// A change of directory to one as the operator types it, for the tests of
// how typed paths are found: ResolvePath with no drive letter mapped, then
// the change, with the codes of either.
#pragma once

#include <string>
#include <string_view>

#include "fs/paths.h"

namespace restamp_test {

inline fs::Failure ChangeToTypedDirectory(std::string_view typed, const std::string& start,
                                          std::string* problem = nullptr) {
  std::string path;
  if (fs::Failure failure = fs::ResolvePath(typed, fs::PathForm::Typed, start, fs::DriveMap{}, path,
                                            problem)) {
    return failure;
  }
  return fs::ChangeDirectory(path);
}

}  // namespace restamp_test
