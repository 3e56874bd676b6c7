/*
 * Resolves a subdirectory's path, then opens it; when resolving fails, `out` and `found` stay
 * untouched.
 */
#include "fs/directory.h"

namespace fs {

const Directory& Directory::Working() {
  static const Directory working;
  return working;
}

Failure OpenSubdirectory(std::string_view base, PathForm form, std::string_view sub,
                         const std::string& start, const DriveMap& drives, Directory& out,
                         std::string* found, std::string* problem) {
  std::string path;
  if (Failure failure = ResolveSubdirectory(base, form, sub, start, drives, path, problem)) {
    return failure;
  }
  // Filled before the open, so the caller has the path even when opening fails.
  if (found != nullptr) *found = path;
  return Directory::Open(path, out);
}

}  // namespace fs
