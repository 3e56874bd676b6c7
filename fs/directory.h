// A directory opened once and held, for the calls of fs/ that name its
// entries: they act on the directory that was opened, even once it is
// renamed or another directory takes its path (on Windows it can't be
// renamed while held). One made by default stands for the working
// directory, looked up anew at each call.
#pragma once

#include <string>
#include <string_view>

#include "fs/descriptor.h"
#include "fs/errors.h"
#include "fs/paths.h"

namespace fs {

class Directory {
 public:
  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory(Directory&&) noexcept = default;
  Directory& operator=(Directory&&) noexcept = default;

  // Opens the directory at `path`, failing as a change into it would: 3
  // when it is missing or no directory, 5 when it can't be entered.
  static Failure Open(const std::string& path, Directory& out);
  // The working directory, for the callers that still go by it.
  static const Directory& Working();

  bool Held() const { return fd_.IsOpen(); }
  // The path it was opened at, made absolute where the platform names its
  // entries by their whole path (Windows); empty for the working directory.
  const std::string& Path() const { return path_; }
  // Which directory it is.
  Failure Identify(Identity& out) const;
  // Flushes its entries to stable storage.
  Failure Sync() const;
  // The platform's own descriptor or handle, -1 for the working directory:
  // for the platform's files of fs/.
  int Handle() const { return fd_.Get(); }

 private:
  Descriptor fd_;
  std::string path_;
};

// Opens the subdirectory `sub` of `base`, found as ResolveSubdirectory
// finds it, with its codes and `problem` line; `found`, when given, gets
// its path as found.
Failure OpenSubdirectory(std::string_view base, PathForm form, std::string_view sub,
                         const std::string& start, const DriveMap& drives, Directory& out,
                         std::string* found = nullptr, std::string* problem = nullptr);

}  // namespace fs
