// The file-system operations the run relies on, with the conventions of the
// board's original platform mapped onto POSIX. Every operation that can fail
// yields the run's own failure code (see fs/errors.h); none undoes anything,
// and none ever replaces an existing file. A call interrupted by a signal
// (EINTR) is made again, close() excepted, so a break never fails the run.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "fs/errors.h"

namespace fs {

// The working directory as found; "/" when it can't be read. Never fails.
std::string CurrentDirectory();
// The working directory as found; empty when it can't be read (removed, or
// deeper than the system can name). Never fails.
std::string WorkingDirectory();

// Changes to a directory of this system, such as the one CurrentDirectory gave.
Failure ChangeDirectory(const std::string& path);

// Changes to a directory as the operator typed it in the dialogue (8-bit
// text, "\" or "/" as separator), found as fs/dos_path.h resolves it with the
// drive map in use. A relative one is taken from `start`, so that every call
// names the same place whatever the working directory is now; with an empty
// `start` it names nothing (3). A drive letter the map doesn't name: 15. When
// a name was ambiguous (3), `problem` receives a line for standard error.
Failure ChangeToTypedDirectory(std::string_view typed,
                                   const std::string& start,
                                   std::string* problem = nullptr);

// How a path is read: as the operator typed it in the dialogue (8-bit text,
// "\\" or "/" as separator, a drive letter fails with 15), or as a path of
// this system, taken as it is.
enum class PathForm { Typed, System };

// The path of this system that `path` names; a relative one is taken from
// `start` (3 when `start` is empty). A typed one is found as
// ChangeToTypedDirectory finds it, with its codes and its `problem` line.
Failure ResolvePath(std::string_view path, PathForm form,
                        const std::string& start, std::string& resolved,
                        std::string* problem = nullptr);

// The subdirectory `sub` of `base` as this system names it, found as the
// dialogue finds its pass directories (for a typed base: base + "\\" + sub,
// typed). A component not found at all is kept as written.
Failure ResolveSubdirectory(std::string_view base, PathForm form,
                                std::string_view sub, const std::string& start,
                                std::string& resolved, std::string* problem = nullptr);

// Changes to that subdirectory.
Failure ChangeToSubdirectory(std::string_view base, PathForm form,
                                 std::string_view sub, const std::string& start,
                                 std::string* problem = nullptr);

// Whether both paths name one directory (through links): the same device
// and inode. False when either is no directory.
bool SameDirectory(const std::string& a, const std::string& b);

// Exclusive locks (flock) on directories, held until it goes or the process
// ends, so that only one run at a time changes a file base. A lock is the
// directory's own, whatever path reached it.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
  // Adds the lock of the directory to those held (nothing when this lock
  // holds it already, by whatever path). Never waits: 32 when another
  // process (or another lock of this one) holds it, else the failure of
  // opening the directory (3 when it is missing).
  Failure Take(const std::string& path);
  // Whether another process holds the lock now, read from the kernel's
  // table of locks without taking one (where there is no such table, by a
  // shared lock held for the moment of the test). False also when the
  // directory can't be found.
  static bool HeldElsewhere(const std::string& path);

 private:
  std::vector<int> fds_;
};

struct FoundEntry {
  std::string Name;
  std::int64_t Size = 0;  // as listed, before the file is touched
  mode_t Mode = 0;        // permission bits, carried to the new file
  uid_t Owner = 0;
  gid_t Group = 0;
  dev_t Device = 0;  // which file it was, to know it again when opened
  ino_t Inode = 0;
};

// True when the two names are equal without regard to ASCII case.
bool SameNameAnyCase(std::string_view a, std::string_view b);

// True when the name's extension (after its last dot) equals `extension`
// without regard to ASCII case: how a record file's kind is told.
bool ExtensionIs(std::string_view name, std::string_view extension);

// The regular files of the working directory whose extension (after the last
// dot) equals `extension` without regard to case, in byte order of their
// names. Taken whole before any is touched, so that each is met once.
// Directories, links, FIFOs, devices and sockets are passed over, and so is
// an entry gone before it could be looked at. A directory that can't be
// opened or read, or an entry that can't be looked at, is a failure (with
// `found` left empty), never a shorter list.
Failure ListRecordFiles(std::string_view extension,
                            std::vector<FoundEntry>& found);

// Renames `from` to `to` in the working directory; fails with 5 when `to`
// exists, which it never replaces, on any file system. Where neither a
// no-replace rename nor a hard link is to be had, `to` is first created
// empty and exclusively, then replaced by `from`; a run that ends between
// the two leaves `to` empty beside `from` untouched.
Failure RenameNoReplace(const std::string& from, const std::string& to);

// Erases a file of the working directory. With `freed_later`, its space is
// given back by a thread of the run's own, out of the caller's way (a disk
// that discards what is freed waits for the device), while fewer than
// `freed_later` erased files wait for that; else at once. A failure of that
// is nothing to report: the name is gone.
Failure Erase(const std::string& name, std::size_t freed_later = 0);

// Whether the working directory's file system lets an erased file be held
// open until its space is freed, leaving no trace (not NFS).
bool ErasedFilesMayBeHeld();

// Waits until the space of every file erased to be freed later is free;
// the thread that frees it stays for later erases.
void AwaitFreedSpace();

// Waits until the space of every file erased to be freed later is free,
// then ends the threads that freed it and that flushed the groups, so that
// no such thread outlives a pass (a process forked after it, such as a
// child that runs a pass of its own, starts afresh).
void EndHelperThreads();

// Flushes the working directory's entries to stable storage.
Failure SyncWorkingDirectory();
// The same for a directory named by its path.
Failure SyncDirectory(const std::string& path);

// Renames `from` over `to` in the working directory, replacing it in one
// step: for recovery alone, to put a temporary copy back over the partial
// new file it proved is its own, so that no moment holds neither.
Failure RenameOver(const std::string& from, const std::string& to);

// Renames `from` over `to`, replacing it in one step. For the program's own
// files only (its journal rewritten): a record file is never replaced.
Failure ReplaceOwnFile(const std::string& from, const std::string& to);
// Erases a file of the program's own, by its path; a missing one is no
// failure.
Failure EraseOwnFile(const std::string& path);

// Which directory or file a path names now, followed as given.
struct Identity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};
Failure IdentifyPath(const std::string& path, Identity& out);

// How many files the process may hold open at once.
std::size_t OpenFileLimit();

// Whether a new file could take the owner, the group and the permission
// bits (set-id bits included) of the one it replaces.
struct Ownership {
  bool owner = true;
  bool group = true;
  bool mode = true;
  bool All() const { return owner && group && mode; }
};

// What this process may give a file it creates in the working directory:
// its credentials and capabilities, and the directory's set-group-id bit,
// read once, then asked for each file. Changes nothing.
class OwnershipRights {
 public:
  // Of the working directory as it is now.
  static OwnershipRights Here();
  // What a new file made here could keep of `like`'s owner, group and bits.
  Ownership Keepable(const FoundEntry& like) const;

 private:
  uid_t uid_ = 0;
  gid_t born_group_ = 0;  // a new file's group before any chown
  std::vector<gid_t> groups_;  // the effective one and the supplementary
  bool may_chown_ = false, may_fowner_ = false, may_fsetid_ = false;
  bool Member(gid_t group) const;
};

// What an open file is now, as far as the run needs to know it.
struct FileFacts {
  bool Regular = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::int64_t Size = 0;
  timespec Changed{};  // the change time, which every write moves on
  mode_t Mode = 0;     // permission bits
  uid_t Owner = 0;
  gid_t Group = 0;
};

// An open file of the working directory. Closed by Close, or by the process's
// end; the destructor closes without looking, for paths that never get there.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept
      : fd_(other.fd_), position_(other.position_), lease_(other.lease_),
        flags_(other.flags_) {
    other.fd_ = -1;
    other.lease_ = -1;
  }
  File& operator=(File&& other) noexcept;
  ~File();

  // Creates `name` anew, exclusively, for reading and writing, with the
  // permission bits, owner and group of `like` where the process may set them
  // (the group alone where only that is allowed); `kept` says which it has,
  // as the new file shows them.
  static Failure Create(const std::string& name, const FoundEntry& like,
                            File& out, Ownership* kept = nullptr);
  // Gives this new, still empty file the rights of `copy` beyond the
  // permission bits: its POSIX ACLs, its user.* attributes and, where this
  // process may read them, its trusted.* ones (an ACL it inherited from the
  // directory's default and the copy lacks goes); and the file flags that
  // take only on an empty file (no copy-on-write). security.* is left to the
  // system. 5 where the file system or the process's rights refuse one.
  Failure KeepRightsOf(const File& copy);
  // The copy's other file flags (noatime, nodump, sync, ...), once the data
  // is written and before it is flushed; nothing where it has none.
  Failure KeepRemainingFlags();
  // Opens an existing file for reading and writing.
  static Failure OpenReadWrite(const std::string& name, File& out);
  // Opens an existing file for reading only, where it could be opened for
  // reading and writing as well (else what that open would fail with: 5
  // for a read-only file), so that it may hold a lease that only a writer
  // breaks.
  static Failure OpenToRead(const std::string& name, File& out);

  // The end test: true when the position is at or beyond the length.
  Failure AtEnd(bool& at_end) const;
  // The record streams, many whole records per system call. `capacity`
  // bytes (at least one record) take as many whole records as there are
  // at the position; `count` says how many came. A file that ends inside a
  // record gives its whole records first; the read that then finds only
  // the part fails with 100, as a read that finds nothing does. A failing
  // read that has whole records in hand gives those first, and fails at
  // the next call.
  Failure ReadRecords(std::uint8_t* data, std::size_t capacity,
                          std::size_t record_size, std::size_t& count);
  // Writes count records at the position. When not all are taken (a full
  // disk, a quota or a size limit: 101) any part of a record is cut away
  // again, and `written` says how many whole records the file keeps; should
  // that cut fail, the part stays after them and the failure is the same.
  Failure WriteRecords(const std::uint8_t* data, std::size_t record_size,
                           std::size_t count, std::size_t& written);
  // The open file's facts (fstat).
  Failure Facts(FileFacts& out) const;
  // A write lease (fs/guard.cpp), the only one a file open for writing may
  // hold: until the close, another process's open of the file waits (at
  // most the system's lease-break-time). 32 when another process has it
  // open already; 0 and no lease where the file system or the run's rights
  // give none.
  Failure TakeWriteLease();
  // A read lease, on a file opened by OpenToRead: another process's open
  // for writing waits, and breaks it; readers don't. 32 when another
  // process has the file open for writing; 0 and no lease where none is
  // given.
  Failure TakeReadLease();
  // False once another process has asked to open the file in a way the
  // lease held keeps out (any open for a write lease, an open for writing
  // for a read lease); true when no lease is held.
  bool LeaseIntact() const;

  // Flushes the data written to stable storage.
  Failure Sync();
  // Starts writing the data out, without waiting: a hint, never a proof,
  // and nothing to report.
  void StartWriteback();
  // Flushes every file's data, each by its own Sync, side by side, so that
  // the file system can commit them together. results[i] is files[i]'s.
  static void SyncTogether(const std::vector<File*>& files,
                           std::vector<Failure>& results);
  // Closes; never retried.
  Failure Close();

  // The program's own files (its journal), never a record file: opened at
  // `path` for appending, created with rights 0644 when missing; or made
  // anew, exclusively. The position is the file's end.
  static Failure OpenOwnFile(const std::string& path, File& out);
  bool IsOpen() const { return fd_ >= 0; }
  static Failure CreateOwnFile(const std::string& path, File& out);
  // Writes all `size` bytes at the position and moves it on; a short write
  // (a full disk) is 101, and its part is cut away again where it can be.
  Failure Append(const std::uint8_t* data, std::size_t size);
  // The whole file from its start, up to `most` bytes (more is a failure:
  // 101, as for a file the run could never hold).
  Failure ReadWhole(std::vector<std::uint8_t>& out, std::size_t most) const;

 private:
  explicit File(int fd) : fd_(fd) {}
  // Up to size bytes at the position, fewer only at the end or on failure;
  // `done` says how many came either way. The position stays.
  Failure ReadAt(std::uint8_t* data, std::size_t size, std::size_t& done);
  int fd_ = -1;
  off_t position_ = 0;  // every read and write is at it, then moves it
  int lease_ = -1;  // the kind of lease held (fcntl's F_RDLCK, F_WRLCK); -1: none
  // The file flags KeepRightsOf left to KeepRemainingFlags.
  struct PendingFlags {
    bool known = false;
    unsigned wanted = 0;  // the copy's, of those kept
    unsigned now = 0;     // this file's, as last read or set
  } flags_;
};

}  // namespace fs
