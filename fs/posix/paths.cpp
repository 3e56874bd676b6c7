/*
 * Handles paths in the system's own form: tests and joins them, quotes them for a shell, and asks
 * the system about directories and file identity. Some functions give a Failure, while others turn
 * a failed call into false, an empty string or a default. ChangeDirectory moves the whole process,
 * so relative paths resolve elsewhere afterwards.
 */
#include "fs/paths.h"

#include <cerrno>
#include <climits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/dos_path.h"
#include "fs/posix/retry.h"
#include "fs/system.h"

namespace fs {

char ShownSeparator() { return '/'; }

bool IsPlainName(std::string_view name) {
  // The length 2 keeps the NUL in the searched set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string CutCommand(std::string_view file, std::int64_t length) {
  // A name that begins with '-' would be read as an option.
  const std::string path(file);
  // The prefix stays outside the quotes and the shell joins both: "-a b" cut to 10 gives truncate
  // -s 10 ./'-a b'.
  return "truncate -s " + std::to_string(length) + " " +
         (path.starts_with('-') ? "./" : "") + ShellWord(path);
}

// Quoted for a POSIX shell.
std::string ShellWord(std::string_view text) {
  // Empty text isn't plain: it becomes '' and so still counts as an argument.
  bool plain = !text.empty();
  for (char c : text) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                      c == '_' || c == '-' || c == '+' || c == ':' || c == ',');
  }
  if (plain) return std::string(text);
  std::string quoted = "'";
  // A quote can't stand inside single quotes, so it closes them, adds an escaped one and reopens:
  // it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool IsAbsoluteSystemPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string FromStart(const std::string& start, const std::string& path) {
  // `start` must not be empty, as back() needs a character.
  return start + (start.back() == '/' ? "" : "/") + path;
}

std::string TypedDriveRoot(char letter, const DriveMap& drives) { return drives.Root(letter); }

PathForm CommandLineForm(std::string_view base) {
  const bool drive = base.size() >= 2 && base[1] == ':' &&
                     ((base[0] | 0x20) >= 'a' && (base[0] | 0x20) <= 'z');
  // A name like "c:x" has the drive form too, and stays a system path where LookUpEntry gives 0
  // for it.
  return drive && LookUpEntry(std::string(base)) != 0 ? PathForm::TypedHere : PathForm::System;
}

std::string CurrentDirectory() {
  const std::string found = WorkingDirectory();
  return found.empty() ? "/" : found;
}

std::string WorkingDirectory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    // Tries 256 bytes, then 512, 1024 and so on until the path fits.
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  // The C library reads a deeper one, but no call takes it back.
  return path.size() < PATH_MAX ? path : "";
}

Failure ChangeDirectory(const std::string& path) {
  return FailedCall(ErrorOf([&] { return ::chdir(path.c_str()); }),
                    Operation::ChangeDirectory);
}

// Links are followed, and inode numbers are unique only within a device, so both must match.
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return RetryOnInterrupt([&] { return ::stat(a.c_str(), &sa); }) == 0 &&
         RetryOnInterrupt([&] { return ::stat(b.c_str(), &sb); }) == 0 &&
         S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Failure IdentifyPath(const std::string& path, Identity& out) {
  struct stat st;
  if (RetryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) != 0) {
    return FailedCall(errno, Operation::Query);
  }
  out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

std::size_t OpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 1024;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace fs
