// Undo: the old dates of a run put back from the journal. An undo is a run
// whose new dates come from the journal, record by record: the same pass,
// lock, guard, groups and flushes. A file is put back only when it is what
// that run left; one changed otherwise since is left as it is and named.
// Planning reads the base and the journal and changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "stamp/areas.h"
#include "stamp/journal.h"
#include "stamp/pass.h"
#include "stamp/record_dates.h"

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
};

struct UndoFile {
  const RecordFileKind* Kind = nullptr;
  std::string Name;   // as the journal names it
  std::string Found;  // as the directory holds it now
  UndoVerdict Verdict = UndoVerdict::Changed;
  std::string Reason;            // why it is left
  std::int64_t Records = 0;      // records whose old date goes back
  std::int64_t Appended = 0;     // records past the run's, which keep theirs
  std::vector<DateRun> OldDates;
};

struct UndoPlan {
  fs::Failure Failure = 0;  // the journal could not be read
  bool Found = false;           // a run not yet undone
  JournalRun Run;               // that run, when found
  UndoMode Mode = UndoMode::Exact;
  std::vector<UndoFile> Files;  // HDR's first, in the run's order
  std::vector<std::string> Damage;  // of the journal, in words
  std::int64_t Records() const;     // to put back
  int Count(UndoVerdict verdict) const;
  // Whether every file of the run is back once the plan is carried out.
  bool Complete() const;
};

// The newest run the journal holds that is not undone (an undo is no run to
// undo), and each of its files judged from the disk. Leaves the working
// directory in the last pass directory it entered.
UndoPlan PlanUndo(const FileBase& base, UndoMode mode);

// The files to put back, for the pass and the preflight.
AreaSelection FilesToPutBack(const UndoPlan& plan);

// Each file's old dates, for the pass: only records that hold the run's
// date are given another.
class UndoDates : public DateSource {
 public:
  explicit UndoDates(const UndoPlan& plan);
  const RecordDates& DatesOf(const RecordFileKind& kind,
                             const fs::FoundEntry& entry) const override;

 private:
  std::map<std::string, RecordDates> dates_;  // by kind and name as found
  RecordDates none_;
};

// "1994-01-02 03:04", the local time of a run's start.
std::string FormatStart(std::int64_t started);
// "1994-01-02": the date word of an upload date, as it reads back.
std::string FormatDateWord(UploadDate date);

}  // namespace stamp
