// A record file's temporary copy: the one way a record file is rewritten,
// so that at every moment each of its records is on disk under the file's
// own name or under the copy's. Its life, in this order:
//
//   TakeName  guards the file against writers and renames it to its
//             temporary name (TempName), never replacing one, through the
//             run's hold on it (fs::FileHold). From then on the copy holds
//             every record.
//   OpenCopy  opens the copy (through the hold, where it is a handle) and
//             knows it again as the file listed, leased so that only a
//             writer's open breaks it.
//   CreateNew makes the new file under the file's own name, like the copy
//             (its owner, group and bits where they can be kept), leased,
//             then given the copy's other rights. The caller copies the
//             records from Copy() to Fresh().
//   Written   gives the new file the copy's last flags and starts its
//             writeback. The copy then waits in a CopyGroup.
//   commit    CopyGroup::Commit proves the group's new files on stable
//             storage (each flushed side by side, then the directory) and
//             only then erases each copy, once nobody else wrote to it or
//             to its new file.
//   keep      after any failure the copy stays on disk with every record,
//             and so does every copy of its group not yet erased. The
//             object is then held to the run's end (PassEnd::Kept), so that
//             no descriptor of it is closed before the run ends.
//
// Each step returns its failure code; the site of a failure is the
// caller's to name. Nothing here reports or ends the run.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "fs/guard.h"
#include "stamp/kinds.h"
#include "stamp/pass_end.h"

namespace stamp {

class JournalWriter;

// The name up to and including its first dot, then "TMP".
std::string TempName(std::string_view name);

class TempCopy {
 public:
  // `where` names the pass directory, for a failure that names the file.
  TempCopy(const fs::FoundEntry& entry, const PassFailure& where);
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;

  const fs::FoundEntry& Entry() const { return entry_; }
  const std::string& Temp() const { return temp_; }

  // 32 when another process has the file open for writing.
  fs::Failure GuardName();
  // The rename. `stands` says whether the temporary name was taken already
  // (a copy left by a run cut short): the file then keeps its name.
  fs::Failure TakeName(bool& stands);
  // 5 when the copy is no longer the file listed (a FIFO or another file
  // put in its place since).
  fs::Failure OpenCopy();
  // The file listed, with the rights and owner of the copy as opened.
  fs::FoundEntry LikeCopy() const;
  // `kept` says which of `like`'s owner, group and bits the new file has.
  fs::Failure CreateNew(const fs::FoundEntry& like, fs::Ownership& kept);
  fs::Failure LeaseNew();
  fs::Failure KeepRights();
  // The copy's own length, as opened: it decides, not the listed size.
  std::int64_t CopySize() const { return began_.Size; }
  fs::File& Copy() { return copy_; }
  fs::File& Fresh() { return fresh_; }
  // `written` bytes of records are in the new file.
  fs::Failure Written(std::int64_t written);

 private:
  friend class CopyGroup;
  fs::FoundEntry entry_;
  std::string temp_;
  PassFailure where_;  // its directory, file and copy
  // Before the copy: held until the copy's erase where the system holds a
  // file by its handle, let go with the rename where by a lease.
  fs::FileHold hold_;
  // The copy before the new file: a failed group closes the new file first.
  fs::File copy_;
  fs::File fresh_;
  fs::FileFacts began_;  // the copy as opened
  std::int64_t written_ = 0;
  fs::FileFacts left_;  // the new file as the run left it, once flushed
};

// Whether a copy outside the group, the file in progress's, outlives its end.
enum class CopyLeft { None, InProgress };

// Files rewritten whose new records are not yet proven on stable storage:
// each new file complete and open, its copy open and holding every old
// record, both leased.
class CopyGroup {
 public:
  // With a `journal`, its old dates are flushed with the group's new files
  // and the group marked finished in it. The flushes and the freeing of
  // erased copies' space are done by the pass's `helpers`.
  CopyGroup(JournalWriter* journal, const RecordFileKind& kind, fs::HelperThreads& helpers)
      : journal_(journal), kind_(&kind), helpers_(&helpers) {}
  CopyGroup(const CopyGroup&) = delete;
  CopyGroup& operator=(const CopyGroup&) = delete;

  // Erased copies may wait for a freeing thread while fewer than `files`
  // do; none at first.
  void FreeLater(std::size_t files) { freed_later_ = files; }

  // The files the journal named for the group: it is marked finished only
  // when all of them were rewritten, not when a failure or a break ends it
  // early (the failing file's copy stays, and recovery takes it from there).
  void Named(std::size_t files) { named_ = files; }
  void Add(std::shared_ptr<TempCopy> copy) { files_.push_back(std::move(copy)); }
  bool Empty() const { return files_.empty(); }
  // Proves the group's files and erases their copies; the group is empty
  // after, and the journal marks it finished where no copy of it is left.
  // Returns false with `failure` filled where that failed: that file's
  // copy and every one not yet erased stay, and the group's files are held
  // open for TakeUnproven, so that a failed run closes none before it ends.
  bool Commit(PassFailure& failure, CopyLeft left = CopyLeft::None);
  std::vector<std::shared_ptr<TempCopy>> TakeUnproven() { return std::move(unproven_); }

 private:
  using Files = std::vector<std::shared_ptr<TempCopy>>;
  // Where a step of the commit failed: which file, with what, at which site.
  struct Stop {
    std::size_t file;
    fs::Failure code;
    runend::Site site;
  };
  std::optional<Stop> SyncFiles(const Files& files);
  static std::optional<Stop> CloseFiles(const Files& files, std::vector<bool>& unopened);
  std::optional<Stop> EraseCopies(const Files& files, const std::vector<bool>& unopened,
                                  std::size_t& erased);

  Files files_;
  Files unproven_;  // of a failed Commit
  std::size_t freed_later_ = 0;
  JournalWriter* journal_;
  const RecordFileKind* kind_;
  fs::HelperThreads* helpers_;
  std::size_t named_ = 0;
};

}  // namespace stamp
