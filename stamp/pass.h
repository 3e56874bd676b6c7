// The directory pass: every record file of one kind in one subdirectory of
// the file base is rewritten through its temporary copy (stamp/temp_copy.h),
// each record's upload date replaced and every other byte copied unchanged.
// At every moment each original record is on disk under the file's own name
// or its temporary one. A copy is erased only once a flush has proven its
// new file, done for a group of files at once (up to 64, and as many new
// files as the disk has room for beside their copies: stamp/disk_room.h),
// so a run cut short may leave up to a group of copies. A pass returns how
// it ended (stamp/pass_end.h): a failure stops it at its check, and a break
// between two files ends it, each once the group before is finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/areas.h"
#include "stamp/kinds.h"
#include "stamp/pass_end.h"
#include "stamp/record_dates.h"
#include "stamp/record_reader.h"
#include "stamp/temp_copy.h"
#include "stamp/upload_date.h"

namespace stamp {

class JournalWriter;
struct JournalRunHeader;

// 64-bit, so that no count can wrap on a large file base.
struct RunTotals {
  std::int64_t RecordsStamped = 0;
  std::int64_t FilesCounted = 0;
  // Files not rewritten, every record holding the run's date already
  // (DatedFiles::PassOver); empty ones are passed over uncounted.
  std::int64_t FilesAlreadyDated = 0;
};

// Where a file base lies and how its path is read: as typed in the dialogue,
// or as a path of this system. A relative one is taken from `Start`.
struct FileBase {
  std::string Path;
  fs::PathForm Form = fs::PathForm::Typed;
  std::string Start;
  fs::DriveMap Drives;  // the drive letters of a typed one
};

// The base's own directory as this system names it; "" when it names none.
std::string SystemPath(const FileBase& base);
// The same, with the reason where it names none (15 for a drive the map
// doesn't name).
fs::Failure FindBase(const FileBase& base, std::string& path);

// What a pass tells its front end, and asks it, between files only: its
// progress, the lines for the run's end, and whether a break is pending.
// How the pass ended is its return value, never told here. The default
// shows nothing, takes no break, and keeps the notes for the run's end
// (Kept).
class PassReport {
 public:
  virtual ~PassReport() = default;
  // In the pass directory, before anything of it is listed or changed.
  virtual void PassBegins(const RecordFileKind& kind);
  // Before the file is touched, and once it is rewritten.
  virtual void FileBegins(const fs::FoundEntry& entry);
  virtual void FileDone(const fs::FoundEntry& entry);
  // Once it is rewritten: `names` other names (hard links) of the file as
  // listed, none of them rewritten by this pass, keep its old records.
  virtual void OtherNamesKept(const std::string& directory, const fs::FoundEntry& entry,
                              std::uint32_t names);
  // Asked after PassBegins and after each FileBegins: true ends the pass
  // there, Broken, once the files before are finished. The front end may
  // acknowledge the break as it answers.
  virtual bool BreakPending();
  // A line for the person running it, such as what a file lost.
  virtual void Note(std::string line);
  // The journal RunBase was to begin could not be (the run goes on
  // without it).
  virtual void JournalNotKept(const std::string& base_path, fs::Failure failure,
                              const std::string& reason);

  // The default's notes.
  const runend::Notes& Kept() const { return kept_; }

 private:
  runend::Notes kept_;
};

// Why a base whose IDX directory is its HDR directory (a link to it, say)
// is refused.
inline constexpr std::string_view kOneDirectory =
    "HDR and IDX are one directory; its IDX files would be taken for HDR records";

// Whether the base's HDR and IDX are one directory, whatever paths lead there.
bool PassDirectoriesAreOne(const FileBase& base);

// The locks that keep a second run off the base, taken by every mode that
// changes files before its first change: the base's own directory, then
// each pass directory that can be opened, so that another path to the same
// directories (a second base whose HDR and IDX are links to these) meets
// the same lock; one that can't is left to its pass to report.
struct BaseLock {
  // 32 when another run holds one; 5 when HDR and IDX are one directory,
  // whose pass locks are not taken; else why the base can't be opened.
  fs::Failure Failure = 0;
  bool OneDirectory = false;
  std::string Directory;  // the base's own, as found; "" when it names none
  std::string Problem;    // what finding it had to say, if anything
  // HDR and IDX as opened and locked, for what follows to act on these
  // very directories; empty where one is missing.
  std::shared_ptr<const fs::Directory> Held[2];
};
BaseLock LockBase(const FileBase& base, fs::DirectoryLock& lock);

// Whether another run that changes files holds the base or one of its pass
// directories now; read without taking a lock, so that a look never keeps a
// run from starting.
bool RunInProgress(const FileBase& base);

// LockBase's failure as a failure of the change to the HDR directory, its
// problem and HDR and IDX as one directory noted to the report.
// The lock taken goes to `taken` where given.
PassEnd LockFileBase(const FileBase& base, fs::DirectoryLock& lock,
                     PassReport& report, BaseLock* taken = nullptr);

// A file whose owner, group or permission bits the run could not keep
// (a run as another user, without CAP_CHOWN) is refused with 5 before it
// is touched; or, where the operator allows it, rewritten all the same and
// what it lost said at the end of the run.
enum class OwnerChange { Refuse, Allow };

// A file whose every record holds the run's one date already (its whole
// four-byte field, the time 0 too), or that holds no record: rewritten as
// any other, or passed over, changing nothing and named nowhere, not even
// in the journal. Decided as its group is formed, before the journal names
// the group's files; never for a run of each file's own dates (an undo).
enum class DatedFiles { Rewrite, PassOver };

// "owner 4321", "owner 4321 and group 4500", "group 4500 and mode 2775":
// what a new file could not keep of `like`.
std::string OwnershipLost(const fs::FoundEntry& like, fs::Ownership kept);

// "1 other name (a hard link) keeps the old records", "2 other names (hard
// links) keep the old records": what a record file's other names hold
// once it is rewritten, each name of the old file.
std::string OtherNamesWords(std::uint32_t names);

// Opens the base's subdirectory of the kind and holds it for the pass
// (fs::Directory: every file call of the pass goes through it, never the
// working directory, which it leaves as it was), tells the report and
// rewrites every matching regular file of the areas (every one when none
// is named; the others are not listed to the report). With a `journal`
// (stamp/journal.h), each group and file is kept in it as it goes.
PassEnd RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                         UploadDate date, RunTotals& totals, PassReport& report,
                         const AreaSelection& areas = AreaSelection(),
                         OwnerChange owner_change = OwnerChange::Refuse,
                         JournalWriter* journal = nullptr);
// The same with each file's new dates from `dates`, asked once a file.
PassEnd RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                         const DateSource& dates, RunTotals& totals, PassReport& report,
                         const AreaSelection& areas = AreaSelection(),
                         OwnerChange owner_change = OwnerChange::Refuse,
                         JournalWriter* journal = nullptr,
                         DatedFiles dated = DatedFiles::Rewrite,
                         std::shared_ptr<const fs::Directory> held = nullptr);

// What a whole run over a base needs beyond its dates.
struct BaseRun {
  FileBase Base;
  AreaSelection Areas;
  OwnerChange Owners = OwnerChange::Refuse;
  DatedFiles Dated = DatedFiles::Rewrite;
  JournalWriter* Journal = nullptr;  // nullptr: none
  // Taken first, with LockFileBase, when given; else held by the caller,
  // who gives its Locked so that the passes act in the directories it
  // locked.
  fs::DirectoryLock* Lock = nullptr;
  const BaseLock* Locked = nullptr;
  // Begun once the base is locked, when given; one that can't be goes to
  // the report, and the run goes on without it.
  const JournalRunHeader* BeginJournal = nullptr;
};

// The run both front ends make: the lock (when asked), the journal (when
// asked), the HDR pass, the IDX pass, the journal finished, and back to
// the start directory ("/" when none could be read), as the dialogue
// always ended. Stops at the first end that is not done.
PassEnd RunBase(const BaseRun& run, const DateSource& dates, RunTotals& totals,
                PassReport& report);

// Rewrites one record file of the working directory through its TempName,
// flushed alone.
// A file another process has open or writes to meanwhile stops the run with
// 32, its records kept; a copy that is not the file listed (swapped since)
// with 5 at the open, nothing erased. One whose owner or rights this process
// could not keep is refused with 5, untouched.
PassEnd RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                          UploadDate date, RunTotals& totals, PassReport& report);

// Follows each step: true when it succeeded; else the group before is
// finished (a failure of that is the one kept, this file's copy besides),
// the failure, with what the file in progress leaves on disk, goes to
// `end`, and false.
struct StepCheck {
  CopyGroup& group;
  PassEnd& end;
  PassFailure context;  // all but the code and the site
  std::shared_ptr<TempCopy> in_progress;  // held by `end` on a failure
  bool operator()(fs::Failure code, Site site) const;
  // The same for a failure the step made whole (TempCopy::Where).
  bool Fail(PassFailure failure) const;
};

// Copies the source's whole records up to `length` bytes from its start,
// stamped, many whole records per read and per write, then fails with 100
// (at the read) where the length ends inside a record; the records move
// through the caller's buffer. Each buffer as read goes to the journal
// first, when given. False when a step failed.
bool StampRecordFile(fs::File& source, fs::File& destination, std::int64_t length,
                     const RecordFileKind& kind, const RecordDates& dates,
                     RunTotals& totals, const StepCheck& check, RecordBuffer& buffer,
                     JournalWriter* journal = nullptr);

}  // namespace stamp
