// Flushing to stable storage, and the threads of a pass that work beside
// it: those that flush a group's new files side by side, and the one that
// gives back the space of the copies it erased.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "fs/directory.h"
#include "fs/errors.h"

namespace fs {

class File;
class FlushCrew;
class Freer;

// A directory's entries are flushed by Directory::Sync.
// The same for a directory named by its path.
Failure SyncDirectory(const std::string& path);

// The helper threads of one pass, made when first needed and ended with it:
// no such thread outlives the pass that made it (a process forked after it,
// such as a child that runs a pass of its own, starts afresh). A run that
// ends the process with a pass under way calls End first, so that no thread
// is stopped midway through a call; an exception ends them on its way out.
// Threads take every signal blocked but those a fault raises: a break goes
// to the main thread, where the run looks for it.
class HelperThreads {
 public:
  HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads();

  // Flushes every file's data and rights, each by its own Sync, side by side, so that
  // the file system can commit them together. results[i] is files[i]'s.
  // Thread k always flushes the k-th file, so that each thread's calls come
  // in the same order in every run; where no thread is to be had, the file
  // is flushed here. Where every file of the first group is on a file system
  // whose flush returns at once (one kept in memory), this and every later
  // group are flushed here, one file after another: waking a thread would
  // cost more than the flush. A pass's groups are all files of the same
  // directories, so the first group's answer holds for the pass.
  void SyncTogether(const std::vector<File*>& files, std::vector<Failure>& results);

  // Starts writing a new file's data out, as File::StartWriteback does,
  // where its flush will wait for a device: on a file system kept in
  // memory there is nothing to start. The first file asked of tells for
  // the pass, and its flushes are then made here too.
  void StartWriteback(File& file);
  // Whether the pass's files are on a file system kept in memory, as the
  // first one written or flushed told.
  bool InMemory() const { return flushes_ == Flushes::Here; }

  // Erases a file of the directory as fs::Erase does, but its space
  // is given back by a thread of these, out of the caller's way (a disk
  // that discards what is freed waits for the device), while fewer than
  // `most` erased files wait for that; else, and always for 0, at once. A
  // failure of that is nothing to report: the name is gone.
  Failure EraseFreedLater(const Directory& directory, const std::string& name,
                          std::size_t most);
  Failure EraseFreedLater(const std::string& name, std::size_t most) {
    return EraseFreedLater(Directory::Working(), name, most);
  }

  // While on, the files erased to be freed later wake the freeing thread
  // once, as it goes off: one wake a group rather than one an erase.
  void BatchErases(bool on);

  // Waits until the space of every file erased to be freed later is free;
  // the thread that frees it stays for later erases.
  void AwaitFreedSpace();

  // Waits until the space of every file erased to be freed later is free,
  // then ends the threads. Those needed after are made again.
  void End();

 private:
  std::unique_ptr<Freer> freer_;
  std::unique_ptr<FlushCrew> crew_;
  enum class Flushes { Unknown, Here, OnThreads };
  Flushes flushes_ = Flushes::Unknown;
};

}  // namespace fs
