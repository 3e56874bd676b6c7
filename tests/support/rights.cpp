#include "rights.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace restamp_test {

bool SetAttribute(const std::filesystem::path& path, const std::string& name,
                  const std::string& value) {
  return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<std::string> Attribute(const std::filesystem::path& path,
                                     const std::string& name) {
  // Linux allows a value at most 65536 bytes, so one call with this buffer is enough.
  std::string value(65536, '\0');
  const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

namespace {

// The flags through a descriptor opened for reading: what chattr does.
bool Flags(const std::filesystem::path& path, unsigned long request, int& flags) {
  // With O_NOFOLLOW a symbolic link makes the open fail, rather than its target's flags being read
  // or changed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::ioctl(fd, request, &flags) == 0;
  ::close(fd);
  return done;
}

}  // namespace

// Flags already set are kept: 0x80000 with 0x80 added is written as 0x80080. It is then read back,
// and anything but exactly that value counts as refused.
bool AddFileFlags(const std::filesystem::path& path, unsigned flags) {
  int now = 0;
  if (!Flags(path, FS_IOC_GETFLAGS, now)) return false;
  int wanted = now | static_cast<int>(flags);
  return Flags(path, FS_IOC_SETFLAGS, wanted) &&
         FileFlags(path).value_or(0) == static_cast<unsigned>(wanted);
}

std::optional<unsigned> FileFlags(const std::filesystem::path& path) {
  int flags = 0;
  if (!Flags(path, FS_IOC_GETFLAGS, flags)) return std::nullopt;
  return static_cast<unsigned>(flags);
}

std::string RightsText(const std::filesystem::path& path, unsigned flags) {
  std::string names(65536, '\0');
  const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
  names.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  std::set<std::string> kept;  // in one order, whatever the file system's
  // The list is names each ended by a NUL: for "user.a" and "user.b", `at` goes 0, 7, 14 and
  // stops.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.starts_with("user.") || name.starts_with("trusted.") ||
        name.starts_with("system.posix_acl_")) {
      kept.insert(name);
    }
  }
  std::string text;
  for (const std::string& name : kept) {
    text += name + "=";
    // The unsigned type keeps each byte to two digits; "hi" becomes 6869.
    for (unsigned char c : Attribute(path, name).value_or("?")) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", c);
      text += hex;
    }
    text += " ";
  }
  char flag_text[32];
  std::snprintf(flag_text, sizeof flag_text, "flags=%#x", FileFlags(path).value_or(0) & flags);
  return text + flag_text;
}

}  // namespace restamp_test
