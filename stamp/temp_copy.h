// A record file's temporary copy: the one way a record file is rewritten,
// so that at every moment each of its records is on disk under the file's
// own name or under the copy's. Its life, in three steps whose order its
// types enforce (each takes what the one before gave), then its group's:
//
//   TakeName  refuses a file whose owner the run could not keep or that it
//             may not write; holds the file against writers (fs::FileHold)
//             and renames it to its temporary name (TempName), never
//             replacing one; knows the copy again, through the hold, as the
//             file listed. From then on the copy holds every record.
//   MakeNew   makes the new file under the file's own name, like the copy
//             (its owner, group and bits where they can be kept), leased,
//             then given the copy's other rights. The caller copies the
//             records from Copy() to Fresh().
//   Finish    gives the new file the copy's last flags. The copy then
//             waits in a CopyGroup, its new file's writeback started.
//   put back  instead of the commit, where the rewrite is not to stand (an
//             undo finds the file changed since its run): the copy takes
//             its name again in one rename over the new file, which nobody
//             may have opened meanwhile (else 32, both kept).
//   commit    CopyGroup::Commit proves the group's new files on stable
//             storage (each flushed side by side, then the directory) and
//             only then erases each copy, once nobody else wrote to it or
//             to its new file.
//   keep      after any failure the copy stays on disk with every record,
//             and so does every copy of its group not yet erased. The
//             object is then held to the run's end (PassEnd::Kept), so that
//             no descriptor of it is closed before the run ends.
//
// A step that fails says so, and Where() then holds its code and site with
// what the file leaves on disk. Nothing here reports or ends the run.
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
  // What a step hands the next: made by the step alone.
  class Named {
    friend class TempCopy;
    Named() = default;
  };
  class Made {
    friend class TempCopy;
    Made() = default;
  };

  // The file `entry` of `directory`; `where` names the directory, for a
  // failure that names the file.
  TempCopy(std::shared_ptr<const fs::Directory> directory, const fs::FoundEntry& entry,
           const PassFailure& where);
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;

  const fs::FoundEntry& Entry() const { return entry_; }
  const std::string& Temp() const { return temp_; }
  // Where the file stands: its directory, names and what holds its
  // records; after a failed step, with its code and site too.
  const PassFailure& Where() const { return where_; }

  // With `owners`, a file whose owner, group or bits a new file could not
  // keep is refused, untouched. 32 when another process has the file open
  // for writing; 5 when the copy is no longer the file listed (a FIFO or
  // another file put in its place since).
  std::optional<Named> TakeName(const fs::OwnershipRights* owners);
  // `kept` says which of the copy's owner, group and bits the new file
  // has; where not all and `refuse_lost`, the step fails there, the copy
  // keeping every record and every right.
  // `here`: what the pass directory gives a new file.
  std::optional<Made> MakeNew(Named, const fs::OwnershipRights& here, bool refuse_lost,
                              fs::Ownership& kept);
  // `written` bytes of records are in the new file.
  bool Finish(Made, std::int64_t written);
  // Instead of Finish, for a rewrite that is not to stand: the copy back
  // under the file's name.
  bool PutBack(Made);

  // The file listed, with the rights and owner of the copy as held.
  fs::FoundEntry LikeCopy() const;
  // The copy's own length, as held: it decides, not the listed size.
  std::int64_t CopySize() const { return began_.Size; }
  fs::File& Copy() { return copy_; }
  fs::File& Fresh() { return fresh_; }

 private:
  friend class CopyGroup;
  bool Failed(fs::Failure code, Site site);
  std::shared_ptr<const fs::Directory> directory_;  // outlives the hold
  fs::FoundEntry entry_;
  std::string temp_;
  PassFailure where_;
  // Before the copy: held until the copy's erase where the system holds a
  // file by its handle; where by a descriptor, it becomes the copy's.
  fs::FileHold hold_;
  // The copy before the new file: a failed group closes the new file first.
  fs::File copy_;
  fs::File fresh_;
  fs::FileFacts began_;  // the copy as held, once renamed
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
  // Its files are of `directory`, which it flushes.
  CopyGroup(JournalWriter* journal, const RecordFileKind& kind, fs::HelperThreads& helpers,
            const fs::Directory& directory)
      : journal_(journal), kind_(&kind), helpers_(&helpers), directory_(&directory) {}
  CopyGroup(const CopyGroup&) = delete;
  CopyGroup& operator=(const CopyGroup&) = delete;

  // Erased copies may wait for a freeing thread while fewer than `files`
  // do; none at first.
  void FreeLater(std::size_t files) { freed_later_ = files; }

  // The files the journal named for the group: it is marked finished only
  // when all of them were rewritten, not when a failure or a break ends it
  // early (the failing file's copy stays, and recovery takes it from there).
  void Named(std::size_t files) {
    named_ = files;
    put_back_ = 0;
  }
  // A file rewritten (Finish done), its writeback started.
  void Add(std::shared_ptr<TempCopy> copy);
  // A file named for the group whose copy was put back: it counts as done,
  // and the group's directory flush (or, with no file left to commit, one
  // of its own) comes before the group is marked finished.
  void PutBack(const PassFailure& where) {
    ++put_back_;
    put_back_where_ = where;
  }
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
    Site site;
  };
  std::optional<Stop> SyncFiles(const Files& files);
  static std::optional<Stop> CloseFiles(const Files& files, std::vector<bool>& unopened);
  std::size_t FreedLater(const TempCopy& file) const;
  std::optional<Stop> EraseCopies(const Files& files, const std::vector<bool>& unopened,
                                  std::size_t& erased);

  Files files_;
  Files unproven_;  // of a failed Commit
  std::size_t freed_later_ = 0;
  JournalWriter* journal_;
  const RecordFileKind* kind_;
  fs::HelperThreads* helpers_;
  const fs::Directory* directory_;
  std::size_t named_ = 0;
  std::size_t put_back_ = 0;
  PassFailure put_back_where_;
};

}  // namespace stamp
