// The directory pass: every record file of one kind in one subdirectory of
// the file base is rewritten through a temporary copy beside it, each
// record's upload date replaced and every other byte copied unchanged. At
// every moment each original record is on disk under the file's own name or
// its temporary one. A copy is erased only once a flush has proven its new
// file, done for a group of files at once (up to 64, and as many new files
// as the disk has room for beside their copies: stamp/disk_room.h), so a
// run cut short may leave up to a group of copies. Any failure ends the run at its check,
// through the report that the front end supplies, once the group before it
// is finished; a break between two files finishes it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/fs.h"
#include "runend/runend.h"
#include "stamp/areas.h"
#include "stamp/record_dates.h"
#include "stamp/upload_date.h"

namespace stamp {

class JournalWriter;

struct RecordFileKind {
  std::string_view SubdirectoryName;
  std::string_view Extension;  // the search takes every "*." + Extension
  std::uint16_t RecordSize;
  std::uint16_t DateOffset;
  std::string_view Heading;
  bool EndLineBeforeHeading;
};

inline constexpr RecordFileKind kHdrKind{"HDR", "HDR", 194, 57,
                                         "Processing HDR Files....", false};
inline constexpr RecordFileKind kIdxKind{"IDX", "IDX", 41, 13,
                                         "Processing IDX Files....", true};

// 64-bit, so that no count can wrap on a large file base.
struct RunTotals {
  std::int64_t RecordsStamped = 0;
  std::int64_t FilesCounted = 0;
};

// The name up to and including its first dot, then "TMP".
std::string TempName(std::string_view name);

// Where a file base lies and how its path is read: as typed in the dialogue,
// or as a path of this system. A relative one is taken from `Start`.
struct FileBase {
  std::string Path;
  fs::PathForm Form = fs::PathForm::Typed;
  std::string Start;
};

// The base's own directory as this system names it; "" when it names none.
std::string SystemPath(const FileBase& base);

// A failed step, with what it leaves on disk.
struct PassFailure {
  fs::Failure Code = 0;
  runend::Site Site{};
  std::string Directory;  // the pass directory as this system names it
  std::string File;       // the record file in progress, or empty
  std::string Temp;       // its temporary name
  bool CopyHoldsRecords = false;  // Temp holds every record of File
  bool TempStands = false;  // File kept its name: Temp was taken already
  // For a partial last record: the length that keeps every whole one.
  std::int64_t WholeBytes = -1;
  std::string Reason;  // why, where no system error says it
  // Further temporary copies left, of files rewritten but not yet proven
  // on stable storage, each with every old record of its file.
  int OtherCopies = 0;
};

// What a pass tells its front end: its progress, and how it failed. Called
// between files only. The default writes nothing and ends a failed run
// with the failure report.
class PassReport {
 public:
  virtual ~PassReport() = default;
  // In the pass directory, before anything of it is listed or changed.
  virtual void PassBegins(const RecordFileKind& kind);
  // Before the file is touched, and once it is rewritten.
  virtual void FileBegins(const fs::FoundEntry& entry);
  virtual void FileDone(const fs::FoundEntry& entry);
  // Ends the run; never returns.
  [[noreturn]] virtual void Failed(const PassFailure& failure);
};

// Why a base whose IDX directory is its HDR directory (a link to it, say)
// is refused.
inline constexpr std::string_view kOneDirectory =
    "HDR and IDX are one directory; its IDX files would be taken for HDR records";

// Whether the base's HDR and IDX are one directory, whatever paths lead there.
bool PassDirectoriesAreOne(const FileBase& base);

// Locks each pass directory of the base that can be opened, so that another
// path to the same directories (a second base whose HDR and IDX are links to
// these) meets the same lock; one that can't is left to its pass to report.
// 5 when they are one directory, before any lock; 32 when another run holds
// one.
fs::Failure LockPassDirectories(const FileBase& base, fs::DirectoryLock& lock);

// Whether another run that changes files holds the base or one of its pass
// directories now; read without taking a lock, so that a look never keeps a
// run from starting.
bool RunInProgress(const FileBase& base);

// Takes the locks that keep a second run off the base (its own directory,
// then its pass directories), before the first change; a failure (32 when
// one is held, 5 when HDR and IDX are one directory) goes to the report as
// a failure of the change to the HDR directory.
void LockFileBase(const FileBase& base, fs::DirectoryLock& lock,
                  PassReport& report);

// A file whose owner, group or permission bits the run could not keep
// (a run as another user, without CAP_CHOWN) is refused with 5 before it
// is touched; or, where the operator allows it, rewritten all the same and
// what it lost said at the end of the run.
enum class OwnerChange { Refuse, Allow };

// "owner 4321", "owner 4321 and group 4500", "group 4500 and mode 2775":
// what a new file could not keep of `like`.
std::string OwnershipLost(const fs::FoundEntry& like, fs::Ownership kept);

// Changes to the base's subdirectory of the kind, writes the heading through
// the report and rewrites every matching regular file of the areas (every
// one when none is named; the others are not listed to the report). Leaves
// the working directory there. Returns only when the pass is complete.
// With a `journal` (stamp/journal.h), each group and file is kept in it as
// it goes.
void RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                      UploadDate date, RunTotals& totals, PassReport& report,
                      const AreaSelection& areas = AreaSelection(),
                      OwnerChange owner_change = OwnerChange::Refuse,
                      JournalWriter* journal = nullptr);
// The same with each file's new dates from `dates`, asked once a file.
void RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                      const DateSource& dates, RunTotals& totals,
                      PassReport& report,
                      const AreaSelection& areas = AreaSelection(),
                      OwnerChange owner_change = OwnerChange::Refuse,
                      JournalWriter* journal = nullptr);


// The same for a typed base, with the default report. With an empty
// `start`, a start directory that couldn't be read, a relative base fails
// with 3.
void RunDirectoryPass(const RecordFileKind& kind, std::string_view base,
                      const std::string& start, UploadDate date,
                      RunTotals& totals);

// Rewrites one record file of the working directory through its TempName,
// flushed alone.
// A file another process has open or writes to meanwhile stops the run with
// 32, its records kept; a copy that is not the file listed (swapped since)
// with 5 at the open, nothing erased. One whose owner or rights this process
// could not keep is refused with 5, untouched.
void RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                       UploadDate date, RunTotals& totals);
void RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                       UploadDate date, RunTotals& totals, PassReport& report);

// The most bytes of records that one read or one write moves: whole records
// of either kind, in one buffer reused for every file.
inline constexpr std::size_t kRecordBufferSize =
    32 * std::size_t{kHdrKind.RecordSize} * kIdxKind.RecordSize;

// Follows each step: returns when it succeeded, else hands the failure,
// with what the file in progress leaves on disk, to the report.
struct StepCheck {
  PassReport& report;
  PassFailure context;  // all but the code and the site
  void operator()(fs::Failure code, runend::Site site) const;
};

// Copies every record from the source's position to its end, stamped, many
// whole records per read and per write; the source's position is taken to
// be its first record's, for the dates of a sequence. Each buffer as read
// goes to the journal first, when given.
void StampRecordFile(fs::File& source, fs::File& destination,
                     const RecordFileKind& kind, const RecordDates& dates,
                     RunTotals& totals, const StepCheck& check,
                     JournalWriter* journal = nullptr);

}  // namespace stamp
