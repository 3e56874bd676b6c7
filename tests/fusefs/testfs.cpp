// A passthrough file system over a real directory, with switches that make
// it behave like the file systems the run must also be safe on:
//
//   --no-rename-flags   renameat2 with any flag answers EINVAL (an old
//                       kernel, or a file system without RENAME_NOREPLACE)
//   --no-link           link answers EPERM (no hard links: vfat, exfat)
//   --flush-ms N        fsync, fdatasync and a directory's fsync each take
//                       N milliseconds more (a slow disk)
//   --ignore-case       names compared without regard to ASCII case (vfat,
//                       exfat), the case of a name kept as created
//   --cache             the kernel keeps names and attributes for a second,
//                       as it does for a local disk, so that only what the
//                       disk would do costs a trip here (not with
//                       --ignore-case, nor where the backing directory is
//                       changed from outside)
//
// Usage: restamp_testfs [switches] BACKING MOUNTPOINT [fuse options]
// Runs in the foreground, multi-threaded, so that concurrent flushes overlap
// as on a device; ends when the mount point is unmounted.
#define FUSE_USE_VERSION 35

#include <fuse.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Switches {
  bool no_rename_flags = false;
  bool no_link = false;
  int flush_ms = 0;
  bool ignore_case = false;
  bool cache = false;
};

Switches switches;
int backing = -1;  // the backing directory; every path is relative to it

int Errno() { return -errno; }

// The backing path of a FUSE path: "." for the root, else without the
// leading slash. With --ignore-case each component is looked for without
// regard to case; a missing last component keeps the case it was given.
std::string Backing(const char* path) {
  std::string given = path[1] == '\0' ? "." : path + 1;
  if (!switches.ignore_case || given == ".") return given;
  std::string resolved;
  std::size_t at = 0;
  while (at <= given.size()) {
    std::size_t slash = given.find('/', at);
    if (slash == std::string::npos) slash = given.size();
    std::string part = given.substr(at, slash - at);
    std::string dir = resolved.empty() ? "." : resolved;
    if (int fd = ::openat(backing, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fd >= 0) {
      if (DIR* d = ::fdopendir(fd)) {
        while (dirent* e = ::readdir(d)) {
          if (::strcasecmp(e->d_name, part.c_str()) == 0) {
            part = e->d_name;
            break;
          }
        }
        ::closedir(d);
      } else {
        ::close(fd);
      }
    }
    resolved += (resolved.empty() ? "" : "/") + part;
    at = slash + 1;
  }
  return resolved;
}

void Delay() {
  if (switches.flush_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(switches.flush_ms));
  }
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
  // Else every name is asked for again each time, so that a lookup in
  // another case, or after another process's change below, is never
  // answered from the kernel's cache.
  const double keep = switches.cache ? 1.0 : 0.0;
  cfg->entry_timeout = keep;
  cfg->negative_timeout = 0;
  cfg->attr_timeout = keep;
  cfg->use_ino = 1;       // the backing inode numbers, as a real disk has
  cfg->hard_remove = 1;   // an erased open file leaves no hidden name
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  int r = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st)
                        : ::fstatat(backing, Backing(path).c_str(), st,
                                    AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : Errno();
}

int ReadLink(const char* path, char* buffer, size_t size) {
  ssize_t n = ::readlinkat(backing, Backing(path).c_str(), buffer, size - 1);
  if (n < 0) return Errno();
  buffer[n] = '\0';
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
            fuse_file_info*, fuse_readdir_flags) {
  int fd = ::openat(backing, Backing(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = Errno();
    ::close(fd);
    return e;
  }
  while (dirent* e = ::readdir(d)) {
    struct stat st{};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (fill(buffer, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  ::closedir(d);
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t dev) {
  return ::mknodat(backing, Backing(path).c_str(), mode, dev) == 0 ? 0 : Errno();
}

int MakeDir(const char* path, mode_t mode) {
  return ::mkdirat(backing, Backing(path).c_str(), mode) == 0 ? 0 : Errno();
}

int SymLink(const char* target, const char* path) {
  return ::symlinkat(target, backing, Backing(path).c_str()) == 0 ? 0 : Errno();
}

int Unlink(const char* path) {
  return ::unlinkat(backing, Backing(path).c_str(), 0) == 0 ? 0 : Errno();
}

int RemoveDir(const char* path) {
  return ::unlinkat(backing, Backing(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : Errno();
}

int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0 && switches.no_rename_flags) return -EINVAL;
  std::string source = Backing(from), target = Backing(to);
  // A rename to another case of the same name changes its case.
  if (switches.ignore_case && ::strcasecmp(source.c_str(), target.c_str()) == 0) {
    target = to + 1;
  }
  return ::renameat2(backing, source.c_str(), backing, target.c_str(), flags) == 0
             ? 0
             : Errno();
}

int Link(const char* from, const char* to) {
  if (switches.no_link) return -EPERM;
  return ::linkat(backing, Backing(from).c_str(), backing, Backing(to).c_str(), 0) == 0
             ? 0
             : Errno();
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* fi) {
  int r = fi != nullptr ? ::fchmod(static_cast<int>(fi->fh), mode)
                        : ::fchmodat(backing, Backing(path).c_str(), mode, 0);
  return r == 0 ? 0 : Errno();
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  int r = fi != nullptr ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                        : ::fchownat(backing, Backing(path).c_str(), uid, gid,
                                     AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : Errno();
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) {
    return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : Errno();
  }
  int fd = ::openat(backing, Backing(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Errno();
  int r = ::ftruncate(fd, size) == 0 ? 0 : Errno();
  ::close(fd);
  return r;
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* fi) {
  int r = fi != nullptr ? ::futimens(static_cast<int>(fi->fh), times)
                        : ::utimensat(backing, Backing(path).c_str(), times,
                                      AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : Errno();
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  int fd = ::openat(backing, Backing(path).c_str(), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return Errno();
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  int fd = ::openat(backing, Backing(path).c_str(), fi->flags | O_CLOEXEC);
  if (fd < 0) return Errno();
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n >= 0 ? static_cast<int>(n) : Errno();
}

int Write(const char*, const char* buffer, size_t size, off_t offset,
          fuse_file_info* fi) {
  ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n >= 0 ? static_cast<int>(n) : Errno();
}

int StatFs(const char* path, struct statvfs* st) {
  int fd = ::openat(backing, Backing(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno();
  int r = ::fstatvfs(fd, st) == 0 ? 0 : Errno();
  ::close(fd);
  return r;
}

int Release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int Sync(const char*, int datasync, fuse_file_info* fi) {
  int fd = static_cast<int>(fi->fh);
  int r = (datasync ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : Errno();
  Delay();
  return r;
}

int SyncDir(const char* path, int, fuse_file_info*) {
  int fd = ::openat(backing, Backing(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  int r = ::fsync(fd) == 0 ? 0 : Errno();
  ::close(fd);
  Delay();
  return r;
}

int Access(const char* path, int mask) {
  return ::faccessat(backing, Backing(path).c_str(), mask, AT_SYMLINK_NOFOLLOW) == 0
             ? 0
             : Errno();
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: restamp_testfs [--no-rename-flags] [--no-link] [--flush-ms N]"
               " [--ignore-case | --cache] BACKING MOUNTPOINT [fuse options]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-rename-flags") switches.no_rename_flags = true;
    else if (arg == "--no-link") switches.no_link = true;
    else if (arg == "--ignore-case") switches.ignore_case = true;
    else if (arg == "--cache") switches.cache = true;
    else if (arg == "--flush-ms" && i + 1 < argc) switches.flush_ms = std::atoi(argv[++i]);
    else Usage();
  }
  // The kernel's name cache goes by case.
  if (argc - i < 2 || (switches.cache && switches.ignore_case)) Usage();
  backing = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    std::perror(argv[i]);
    return 1;
  }
  // Permissions are checked by the kernel against the backing modes, as a
  // local disk's are; the file system itself runs as whoever started it.
  // Started by root, other users may use it too (runs as another user).
  std::string options = "default_permissions,max_threads=64,max_idle_threads=64";
  if (::geteuid() == 0) options += ",allow_other";
  std::vector<char*> args = {argv[0], argv[i + 1], const_cast<char*>("-f"),
                             const_cast<char*>("-o"), options.data()};
  for (int k = i + 2; k < argc; ++k) args.push_back(argv[k]);
  ::umask(0);

  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.readdir = ReadDir;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDir;
  ops.symlink = SymLink;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChangeMode;
  ops.chown = ChangeOwner;
  ops.truncate = Truncate;
  ops.utimens = SetTimes;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.release = Release;
  ops.fsync = Sync;
  ops.fsyncdir = SyncDir;
  ops.access = Access;
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
