// Undo: the old dates of a run put back from the journal. An undo is a run
// whose new dates come from the journal, record by record: the same pass,
// lock, guard, groups and flushes. A file is put back only when it is what
// that run left; one changed otherwise since is left as it is and named.
// Planning reads the base and the journal and changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stamp/areas.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#include "stamp/record_dates.h"
#include "stamp/recovery.h"

namespace stamp {

// Exact: the file as the run left it (its size and checksum outside the
// date fields, the run's date in each record it wrote). ByPosition: every
// record that still holds the run's date gets the old date of its place,
// whatever else changed, in a file with at least as many records.
enum class UndoMode { Exact, ByPosition };

enum class UndoVerdict {
  PutBack,      // its old dates go back
  AlreadyBack,  // it holds them already (recovery rolled it back)
  Changed,      // changed otherwise since the run: left as it is
  Damaged,      // the journal's entry of it can't be trusted: left
  Gone,         // no longer there: nothing to put back, the undo goes on
  Pending,      // judged as it is rewritten (UndoJudging::WhileRewriting)
};

struct UndoFile {
  const RecordFileKind* Kind = nullptr;
  std::string Name;   // as the journal names it
  std::string Found;  // as the directory holds it now
  UndoVerdict Verdict = UndoVerdict::Changed;
  std::string Reason;            // why it is left
  bool ByPositionHelps = false;  // records that still hold the run's date
  std::int64_t Records = 0;      // records whose old date goes back
  std::int64_t Appended = 0;     // records past the run's, which keep theirs
  // Its entry in the journal, without its old dates: they are read again
  // as the file is judged and as it is put back (OldDatesReader).
  JournalFile Journalled;
  // The file as the run left it: its records and their checksum.
  std::int64_t RunRecords = 0;
  std::uint32_t RunChecksum = 0;
};

// When a file is read for its verdict: before anything changes (a dry run,
// the question), or only as the undo rewrites it, so that it is read once;
// such a file is Pending until then.
enum class UndoJudging { Before, WhileRewriting };

// Which run an undo takes: the newest not undone at all, or (Again) the
// newest undone in part, for the files that undo left.
enum class UndoTake { Next, Again };

struct UndoPlan {
  std::string BaseDirectory;  // the journal's, as this system names it
  fs::Failure Failure = 0;  // the journal could not be read
  std::string Unreadable;   // why, in words
  bool Found = false;           // a run to undo
  JournalRun Run;               // that run, when found
  UndoMode Mode = UndoMode::Exact;
  UndoTake Take = UndoTake::Next;
  std::vector<UndoFile> Files;  // HDR's first, in the run's order
  std::vector<std::string> Damage;  // of the journal, in words
  // The run has no end in the journal, no group left open, and gave the
  // journal up nowhere: the journal may lack some of its files.
  bool MayLack = false;
  // A copy of the run's open group stands: recovery comes first.
  bool CopyStanding = false;
  // Every copy an unfinished group of the journal names, of any run, as
  // StandingCopies finds them from the journal the plan read.
  std::vector<StandingCopy> Standing;
  // The run after it, undone in part, that this undo goes on from.
  bool WentOn = false;
  JournalRun After;
  std::int64_t Records() const;     // to put back
  int Count(UndoVerdict verdict) const;
  // Whether every file of the run is back once the plan is carried out:
  // the run is then undone, else undone in part.
  bool Complete() const;
  // Whether something is left that the sysop has to look at (65): a file
  // changed since, damage, files the journal may lack. A file gone is not.
  bool LeavesWork() const;
  // The files the undo leaves, for the mark of a run undone in part.
  std::vector<JournalLeft> Left() const;
};

// The run an undo takes, and each of its files judged from the disk. An undo
// is no run to undo; a run that holds no file and no group with a copy
// standing changed nothing and is passed over. Each pass directory is
// opened once and every file of it read through it; with `locked`, those
// its lock holds.
UndoPlan PlanUndo(const FileBase& base, UndoMode mode, UndoTake take = UndoTake::Next,
                  UndoJudging judging = UndoJudging::Before, const BaseLock* locked = nullptr);

// Whether a copy of a group of the run not finished stands under its
// temporary name.
bool CopyStands(const FileBase& base, const JournalRun& run);

// Of the runs a journal holds, whether `run` is one an undo would take, as a
// sysop counts them: a run not undone that holds a file, a copy standing, or
// a journal given up.
bool Undoable(const FileBase& base, const JournalRun& run);

// The files to put back (and those Pending), for the pass and the
// preflight.
AreaSelection FilesToPutBack(const UndoPlan& plan);

// Each file's old dates, for the pass: only records that hold the run's
// date are given another. Each file is judged again as it is rewritten,
// from the records as read, and its verdict goes to the plan: a rewrite
// stands only where that is PutBack, else the file keeps its copy. The
// dates are read from the journal as the pass rewrites the file, an entry
// at a time (where one can't be, the file keeps its copy, Damaged); made
// once the undo's journal is started, which moved its entries where it
// rewrote the journal (JournalWriter::Rewrote).
class UndoDates : public DateSource {
 public:
  // `writer` the undo's own, begun, outliving this: whether its start
  // rewrote the journal, and its open file, through which the journal is
  // read meanwhile (opened by its name once the writer gave it up).
  UndoDates(UndoPlan& plan, const JournalWriter& writer);
  ~UndoDates() override;
  const RecordDates& DatesOf(const RecordFileKind& kind,
                             const fs::FoundEntry& entry) const override;

 private:
  class Judge;
  UndoPlan& plan_;
  const JournalWriter& writer_;
  // By kind and name as found: the plan's file and its entry now.
  std::map<std::string, std::pair<UndoFile*, JournalFile>> files_;
  // The file the pass is at: its dates' feeds, their walk and its judge.
  mutable std::unique_ptr<DateRunFeeds> feeds_;
  mutable RecordDates current_;
  mutable std::unique_ptr<RewriteJudge> judge_;
  RecordDates none_;
};

// "1994-01-02 03:04:05", the local time of a run's start.
std::string FormatStart(std::int64_t started);

}  // namespace stamp
