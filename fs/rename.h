// Renames within a directory. A record file is never replaced: the
// no-replace rename has two fallbacks for file systems without it.
#pragma once

#include <string>

#include "fs/directory.h"
#include "fs/errors.h"

namespace fs {

// Renames `from` to `to` in the directory; fails with 5 when `to`
// exists, which it never replaces, on any file system. Where neither a
// no-replace rename nor a hard link is to be had, `to` is first created
// empty and exclusively, then replaced by `from`; a run that ends between
// the two leaves `to` empty beside `from` untouched.
Failure RenameNoReplace(const Directory& directory, const std::string& from,
                        const std::string& to);
inline Failure RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplace(Directory::Working(), from, to);
}

// Renames `from` over `to` in the directory, replacing it in one step: for
// recovery alone, to put a temporary copy back over the partial new file
// it proved is its own, so that no moment holds neither.
Failure RenameOver(const Directory& directory, const std::string& from, const std::string& to);
inline Failure RenameOver(const std::string& from, const std::string& to) {
  return RenameOver(Directory::Working(), from, to);
}

// Renames `from` over `to`, replacing it in one step. For the program's own
// files only (its journal rewritten): a record file is never replaced.
Failure ReplaceOwnFile(const std::string& from, const std::string& to);

}  // namespace fs
