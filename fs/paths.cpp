#include "fs/paths.h"

#include "fs/dos_path.h"
#include "fs/system.h"

namespace fs {

std::string ShownPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // "b3/" as typed gives "b3/HDR", not "b3//HDR".
  if (path.empty() || (path.back() != '/' && path.back() != ShownSeparator())) {
    path += ShownSeparator();
  }
  return path.append(name);
}

Failure ResolvePath(std::string_view path, PathForm form, const std::string& start,
                    const DriveMap& drives, std::string& resolved, std::string* problem) {
  if (form != PathForm::System) {
    const ResolvedPath found =
        ResolveTypedPath(path, start, drives,
                         form == PathForm::Typed ? TypedText::Dialogue : TypedText::System);
    if (problem != nullptr) *problem = found.Problem;
    resolved = found.Path;
    return found.Code;
  }
  resolved = path;
  if (!IsAbsoluteSystemPath(resolved)) {
    // An unreadable start directory names no place for a relative path.
    if (start.empty()) return code::kPathNotFound;
    resolved = FromStart(start, resolved);
  }
  return {};
}

Failure ResolveSubdirectory(std::string_view base, PathForm form, std::string_view sub,
                            const std::string& start, const DriveMap& drives,
                            std::string& resolved, std::string* problem) {
  if (form != PathForm::System) {
    return ResolvePath(std::string(base) + "\\" + std::string(sub), form, start, drives,
                       resolved, problem);
  }
  std::string path;
  if (Failure failure = ResolvePath(base, form, start, drives, path)) return failure;
  // The base is taken as given; its HDR and IDX are found as the dialogue
  // finds them, in any case where the exact name is missing.
  const ResolvedPath found = ResolveTypedPath(sub, path, DriveMap{}, TypedText::System);
  if (problem != nullptr) *problem = found.Problem;
  resolved = found.Path;
  return found.Code;
}

}  // namespace fs
