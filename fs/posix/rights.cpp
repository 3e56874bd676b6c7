// A new file's rights beyond the permission bits, copied on the open
// descriptors from the temporary copy, and what this process may give a
// new file at all. ACLs are copied as the bytes of their system.posix_acl_*
// attributes: no library is needed to carry them over unchanged.
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <linux/capability.h>
#include <linux/fs.h>

#include "fs/descriptor.h"
#include "fs/file.h"
#include "fs/rights.h"
#include "fs/posix/io.h"
#include "fs/survey.h"

namespace fs {
namespace {

constexpr std::uint32_t kSetGroupId = 02000;  // of the permission bits

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// Flags that take only while a file is empty: set at the create.
constexpr unsigned kFlagsOnEmpty = FS_NOCOW_FL;
// Flags that say how the file is to be kept, which its owner may set. The
// immutable and append-only flags are not among them: a file that has one
// can't take its temporary name, and the run stops before.
constexpr unsigned kFlagsKept = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL |
                                FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                                FS_NOCOMP_FL | FS_JOURNAL_DATA_FL |
                                FS_NOTAIL_FL | FS_DAX_FL | kFlagsOnEmpty;

// Labels are the policy's, and IMA/EVM values are bound to the old content:
// security.* is the system's to give.
bool Copied(std::string_view name) {
  return name.starts_with("user.") || name.starts_with("trusted.") ||
         name == kAccessAcl || name == kDefaultAcl;
}

// A file system that keeps no attributes or flags has none to copy.
bool NoneKept(int error) {
  return error == ENOTSUP || error == ENOTTY || error == ENOSYS || error == EINVAL;
}

// The file's attribute names, each ended by a NUL; empty where it has
// none. 0, or the errno that stopped the listing.
int ListNames(int fd, std::string& names) {
  for (;;) {
    const ssize_t size = RetryOnInterrupt([&] { return ::flistxattr(fd, nullptr, 0); });
    if (size < 0) {
      const int error = errno;
      names.clear();
      return NoneKept(error) ? 0 : error;
    }
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got =
        RetryOnInterrupt([&] { return ::flistxattr(fd, names.data(), names.size()); });
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // else it grew meanwhile: again
  }
}

// The attribute's value: 0, or the errno, ENODATA where it went meanwhile.
int ReadValue(int fd, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = RetryOnInterrupt([&] { return ::fgetxattr(fd, name, nullptr, 0); });
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got =
        RetryOnInterrupt([&] { return ::fgetxattr(fd, name, value.data(), value.size()); });
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// The file flags: 0, or the errno, with `known` false where the file
// system has none.
int ReadFlags(int fd, unsigned& flags, bool& known) {
  int value = 0;
  const int error = ErrorOf([&] { return ::ioctl(fd, FS_IOC_GETFLAGS, &value); });
  known = error == 0 || !NoneKept(error);
  if (error == 0) flags = static_cast<unsigned>(value);
  return error;
}

// Read back, as a file system may take a flag without keeping it (btrfs's
// no-copy-on-write on a file that has data): a flag not kept is refused
// (EOPNOTSUPP). 0, or the errno.
int WriteFlags(int fd, unsigned flags) {
  int value = static_cast<int>(flags);
  if (const int error = ErrorOf([&] { return ::ioctl(fd, FS_IOC_SETFLAGS, &value); })) {
    return error;
  }
  unsigned now = 0;
  bool known = false;
  if (const int error = ReadFlags(fd, now, known)) return error;
  return (now & kFlagsKept) == (flags & kFlagsKept) ? 0 : EOPNOTSUPP;
}

bool Capable(const __user_cap_data_struct (&caps)[2], int capability) {
  return (caps[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Every copied attribute with its value, by name; false where unreadable.
bool CopiedAttributes(int fd, std::map<std::string, std::string>& values) {
  std::string names, value;
  if (ListNames(fd, names) != 0) return false;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::string_view(name).size() + 1;
    if (!Copied(name)) continue;
    if (ReadValue(fd, name, value) != 0) return false;
    values[name] = value;
  }
  return true;
}

// What of a file's rights a new file takes, to compare two files by.
struct Rights {
  struct stat st {};
  std::map<std::string, std::string> attributes;
  unsigned flags = 0;
};

bool ReadRights(int at, const std::string& name, Rights& rights) {
  const Descriptor fd(RetryOnInterrupt([&] {
    return ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!fd.IsOpen()) return false;
  bool known = false;
  const bool read = RetryOnInterrupt([&] { return ::fstat(fd.Get(), &rights.st); }) == 0 &&
                    CopiedAttributes(fd.Get(), rights.attributes) &&
                    (ReadFlags(fd.Get(), rights.flags, known) == 0 || !known);
  rights.flags &= kFlagsKept;
  return read;
}

}  // namespace

bool HasRightsOf(const Directory& directory, const std::string& file,
                 const std::string& copy) {
  Rights a, b;
  const int at = posix::At(directory);
  if (!ReadRights(at, file, a) || !ReadRights(at, copy, b)) return false;
  return a.st.st_uid == b.st.st_uid && a.st.st_gid == b.st.st_gid &&
         (a.st.st_mode & 07777) == (b.st.st_mode & 07777) &&
         a.attributes == b.attributes && a.flags == b.flags;
}

Failure File::KeepRightsOf(const File& copy, bool inherits_acl) {
  std::string names;
  if (const int error = ListNames(copy.fd_.Get(), names)) {
    return FailedCall(error, Operation::Query);
  }
  bool access_acl = false;
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::string_view(name).size() + 1;
    if (!Copied(name)) continue;
    if (const int error = ReadValue(copy.fd_.Get(), name, value)) {
      if (error == ENODATA) continue;  // gone from the copy since the listing
      return FailedCall(error, Operation::Query);
    }
    if (const int error = ErrorOf([&] {
          return ::fsetxattr(fd_.Get(), name, value.data(), value.size(), 0);
        })) {
      return FailedCall(error, Operation::KeepRights);
    }
    access_acl = access_acl || std::string_view(name) == kAccessAcl;
  }
  // An ACL the new file took from the directory's default, where the old
  // one had none, would give rights the old file didn't.
  if (!access_acl && inherits_acl &&
      RetryOnInterrupt([&] { return ::fgetxattr(fd_.Get(), kAccessAcl, nullptr, 0); }) >= 0) {
    const int error = ErrorOf([&] { return ::fremovexattr(fd_.Get(), kAccessAcl); });
    if (error != 0 && error != ENODATA) return FailedCall(error, Operation::KeepRights);
  }
  unsigned old_flags = 0, new_flags = 0;
  bool known = false;
  if (const int error = ReadFlags(copy.fd_.Get(), old_flags, known)) {
    return known ? FailedCall(error, Operation::Query) : Failure();
  }
  if (const int error = ReadFlags(fd_.Get(), new_flags, known)) {
    return known ? FailedCall(error, Operation::Query) : Failure();
  }
  flags_ = {true, old_flags & kFlagsKept, new_flags};
  const unsigned on_empty = (new_flags & ~kFlagsOnEmpty) | (old_flags & kFlagsOnEmpty);
  if (on_empty == new_flags) return 0;
  if (const int error = WriteFlags(fd_.Get(), on_empty)) {
    return FailedCall(error, Operation::KeepRights);
  }
  flags_.now = on_empty;
  return 0;
}

Failure File::KeepRemainingFlags() {
  if (!flags_.known || (flags_.now & kFlagsKept) == flags_.wanted) return 0;
  // Read again: writing the data may have changed some (inline data).
  unsigned now = 0;
  bool known = false;
  if (const int error = ReadFlags(fd_.Get(), now, known)) {
    return FailedCall(error, Operation::Query);
  }
  const unsigned wanted = (now & ~kFlagsKept) | flags_.wanted;
  if (const int error = wanted != now ? WriteFlags(fd_.Get(), wanted) : 0) {
    return FailedCall(error, Operation::KeepRights);
  }
  flags_.now = wanted;
  return 0;
}

// As the kernel decides chown and chmod: only CAP_CHOWN gives a file away;
// its owner may give it a group of its own; the bits of a file given away
// take CAP_FOWNER to set, and set-group-id is kept only in the file's group
// or with CAP_FSETID.
Ownership OwnershipRights::Keepable(const FoundEntry& like) const {
  Ownership can;
  can.owner = may_chown_ || uid_ == like.Owner;
  can.group = may_chown_ || born_group_ == like.Group || Member(like.Group);
  const bool given_away = uid_ != like.Owner && may_chown_;
  const std::uint32_t group = can.group ? like.Group : born_group_;
  can.mode = (!given_away || may_fowner_) &&
             (!(like.Mode & kSetGroupId) || may_fsetid_ || Member(group));
  return can;
}

std::string OwnerWords(const FoundEntry& like) { return std::to_string(like.Owner); }
std::string GroupWords(const FoundEntry& like) { return std::to_string(like.Group); }

OwnershipRights OwnershipRights::Of(const Directory& directory) {
  OwnershipRights rights;
  rights.uid_ = ::geteuid();
  const std::uint32_t own_group = ::getegid();
  rights.born_group_ = own_group;
  struct stat dir;
  // A directory with the set-group-id bit gives its group to what is made in it.
  if (RetryOnInterrupt([&] { return ::fstatat(posix::At(directory), ".", &dir, 0); }) == 0 &&
      (dir.st_mode & S_ISGID)) {
    rights.born_group_ = dir.st_gid;
  }
  const ssize_t acl = RetryOnInterrupt([&] {
    return directory.Held() ? ::fgetxattr(directory.Handle(), kDefaultAcl, nullptr, 0)
                            : ::getxattr(".", kDefaultAcl, nullptr, 0);
  });
  rights.gives_acl_ = acl >= 0 || (errno != ENODATA && !NoneKept(errno));
  rights.groups_.push_back(own_group);
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, more.data());
    if (got > 0) rights.groups_.insert(rights.groups_.end(), more.begin(), more.begin() + got);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) == 0) {
    rights.may_chown_ = Capable(caps, CAP_CHOWN);
    rights.may_fowner_ = Capable(caps, CAP_FOWNER);
    rights.may_fsetid_ = Capable(caps, CAP_FSETID);
  }
  return rights;
}

}  // namespace fs
