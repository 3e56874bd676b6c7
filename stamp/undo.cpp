#include "stamp/undo.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <deque>

#include "fs/survey.h"
#include "stamp/local_time.h"
#include "stamp/record_reader.h"
#include "stamp/recovery.h"

namespace stamp {
namespace {

// HDR and IDX, each opened once for a plan (those the lock holds, where
// given) and read through for every file of it; null where one can't be
// opened.
class PassDirectories {
 public:
  explicit PassDirectories(const FileBase& base, const BaseLock* locked = nullptr) {
    for (std::size_t i = 0; i < 2; ++i) {
      if (locked != nullptr && locked->Held[i] != nullptr) {
        held_[i] = locked->Held[i];
        continue;
      }
      auto opened = std::make_shared<fs::Directory>();
      if (fs::OpenSubdirectory(base.Path, base.Form, kRecordFileKinds[i]->SubdirectoryName,
                               base.Start, base.Drives, *opened) == 0) {
        held_[i] = std::move(opened);
      }
    }
  }
  const fs::Directory* Of(const RecordFileKind& kind) const {
    return held_[&kind == &kIdxKind ? 1 : 0].get();
  }

 private:
  std::shared_ptr<const fs::Directory> held_[2];
};

// Whether a copy of a group of the run not finished stands.
bool CopyStandsIn(const PassDirectories& held, const JournalRun& run) {
  for (const JournalGroup& group : run.Groups) {
    const fs::Directory* directory = group.Kind != nullptr ? held.Of(*group.Kind) : nullptr;
    if (group.Finished || directory == nullptr) continue;
    for (const JournalGroupFile& file : group.Files) {
      fs::DirectoryEntry entry;
      if (fs::LookAt(*directory, file.Temp, entry) == 0) return true;
    }
  }
  return false;
}

// Exact: where names differ only in case, each is a file of its own.
std::string Key(const RecordFileKind& kind, std::string_view name) {
  return std::string(kind.SubdirectoryName) + "/" + std::string(name);
}

// The run's old dates one record after another, from a feed a part at a
// time (none: no date).
class OldDateWalk {
 public:
  explicit OldDateWalk(std::unique_ptr<DateRunFeed> feed) : feed_(std::move(feed)) {}
  UploadDate Next() {
    for (;;) {
      while (run_ < runs_.size() && used_ >= runs_[run_].Count) {
        ++run_;
        used_ = 0;
      }
      if (run_ < runs_.size() || !feed_) break;
      const bool more = feed_->Next(runs_);
      run_ = 0;
      used_ = 0;
      if (!more) feed_.reset();
    }
    ++used_;
    return run_ < runs_.size() ? runs_[run_].Date : 0;
  }

 private:
  std::unique_ptr<DateRunFeed> feed_;
  std::vector<DateRun> runs_;
  std::size_t run_ = 0;
  std::uint32_t used_ = 0;
};

// Each walk over one file's old dates reads them from the journal anew,
// an entry at a time; whether any of those reads failed. With `shared`
// walks (the rewrite's and its judge's, in step a buffer apart), the first
// that many share one reading: each entry's runs are kept until all of
// them have taken it, so that the journal is read and decoded once.
class JournalFeeds : public DateRunFeeds {
 public:
  // A file the journal no longer names (Kind none) has no dates to give.
  // Read through `journal` where given (the undo's own writer holds it),
  // else opened at the base directory.
  JournalFeeds(std::string base_directory, const fs::File* journal, JournalFile file,
               int shared = 0)
      : base_directory_(std::move(base_directory)), journal_(journal), file_(std::move(file)),
        failed_(file_.Kind == nullptr), shared_(shared) {}
  std::unique_ptr<DateRunFeed> Open() const override {
    if (opened_ < shared_) {
      if (opened_++ == 0) {
        reader_ = std::make_unique<OldDatesReader>(base_directory_, journal_, file_);
      }
      return std::make_unique<SharedFeed>(*this);
    }
    return std::make_unique<Feed>(*this);
  }
  bool Failed() const { return failed_; }

 private:
  class Feed : public DateRunFeed {
   public:
    explicit Feed(const JournalFeeds& feeds)
        : feeds_(feeds), reader_(feeds.base_directory_, feeds.journal_, feeds.file_) {}
    bool Next(std::vector<DateRun>& runs) override {
      const bool more = reader_.Next(runs);
      if (reader_.Failed()) feeds_.failed_ = true;
      return more;
    }

   private:
    const JournalFeeds& feeds_;
    OldDatesReader reader_;
  };
  class SharedFeed : public DateRunFeed {
   public:
    explicit SharedFeed(const JournalFeeds& feeds) : feeds_(feeds) {}
    bool Next(std::vector<DateRun>& runs) override { return feeds_.Take(next_, runs); }

   private:
    const JournalFeeds& feeds_;
    std::uint64_t next_ = 0;  // the entry it takes next
  };
  struct Batch {
    std::vector<DateRun> runs;
    int taken = 0;
  };
  bool Take(std::uint64_t& next, std::vector<DateRun>& runs) const {
    runs.clear();
    while (next - front_ >= batches_.size()) {
      if (ended_) return false;
      Batch batch;
      const bool more = reader_->Next(batch.runs);
      if (reader_->Failed()) failed_ = true;
      if (!more) {
        ended_ = true;
        return false;
      }
      batches_.push_back(std::move(batch));
    }
    Batch& batch = batches_[static_cast<std::size_t>(next - front_)];
    ++next;
    // Taken in order by each: the last to take it takes the front.
    if (++batch.taken == shared_) {
      runs = std::move(batch.runs);
      batches_.pop_front();
      ++front_;
    } else {
      runs = batch.runs;
    }
    return true;
  }
  std::string base_directory_;
  const fs::File* journal_;
  JournalFile file_;
  mutable bool failed_ = false;
  int shared_ = 0;
  mutable int opened_ = 0;
  mutable std::unique_ptr<OldDatesReader> reader_;
  mutable std::deque<Batch> batches_;
  mutable std::uint64_t front_ = 0;  // the entry at batches_' front
  mutable bool ended_ = false;
};

// What one pass over the file's first records found.
struct Reading {
  std::int64_t records = 0;       // whole records in the file
  std::int64_t partial = 0;       // bytes past the last whole one
  std::uint32_t checksum = 0;     // of the run's records, outside the dates
  std::int64_t holding_run = 0;   // of the run's records, those with its date
  std::int64_t holding_old = 0;   // those with their old date
};

// One buffer of whole records, from the file's first on: the run's records
// among them checked against what the run left.
// `summed`, where given, is the checksum of every record read so far,
// these included: it is the run's records' while all of them are.
void Tally(const std::uint8_t* data, std::size_t whole, const RecordFileKind& kind,
           std::int64_t run_records, UploadDate run_date, OldDateWalk& old, Reading& out,
           std::optional<std::uint32_t> summed = std::nullopt) {
  const std::size_t size = kind.RecordSize;
  const std::size_t ours = static_cast<std::size_t>(
      std::clamp<std::int64_t>(run_records - out.records, 0, static_cast<std::int64_t>(whole)));
  out.checksum = summed && ours == whole ? *summed : RecordsChecksum(out.checksum, data, ours, kind);
  for (std::size_t i = 0; i < ours; ++i) {
    const UploadDate found = ReadDateField(data + i * size + kind.DateOffset);
    out.holding_run += found == run_date;
    out.holding_old += found == old.Next();
  }
  out.records += static_cast<std::int64_t>(whole);
}

fs::Failure Read(const fs::Directory& held, const std::string& name, const RecordFileKind& kind,
                 const JournalFile& file, std::unique_ptr<DateRunFeed> old_dates,
                 UploadDate run_date, RecordBuffer& buffer, Reading& out) {
  RecordReader reader(buffer);
  if (fs::Failure failure = reader.Open(held, name)) return failure;
  OldDateWalk old(std::move(old_dates));
  const std::size_t size = kind.RecordSize;
  std::int64_t bytes = 0;
  for (;;) {
    if (fs::Failure failure = reader.Next()) return failure;
    const std::size_t done = reader.Size();
    bytes += static_cast<std::int64_t>(done);
    Tally(reader.Data(), done / size, kind, file.Records, run_date, old, out);
    if (reader.AtEnd()) break;
  }
  out.partial = bytes % static_cast<std::int64_t>(size);
  out.records = bytes / static_cast<std::int64_t>(size);
  return 0;
}

// The directory entry of the name: exact, else the one without regard to
// case, as names are found. The listing is in byte order, so the exact name
// is looked up: a run's files can be every file of a large directory.
const fs::DirectoryEntry* FoundEntry(const std::vector<fs::DirectoryEntry>& entries,
                                     const std::string& name) {
  const auto exact = std::lower_bound(
      entries.begin(), entries.end(), name,
      [](const fs::DirectoryEntry& entry, const std::string& n) { return entry.Name < n; });
  if (exact != entries.end() && exact->Name == name) return &*exact;
  for (const fs::DirectoryEntry& entry : entries) {
    if (fs::SameNameAnyCase(entry.Name, name)) return &entry;
  }
  return nullptr;
}

std::string FoundName(const std::vector<fs::DirectoryEntry>& entries,
                      const std::string& name, bool& regular) {
  const fs::DirectoryEntry* match = FoundEntry(entries, name);
  regular = match != nullptr && match->Type == fs::EntryType::Regular;
  return match != nullptr ? match->Name : "";
}

void Leave(UndoFile& file, UndoVerdict verdict, std::string reason) {
  file.Verdict = verdict;
  file.Reason = std::move(reason);
}

void JudgeExact(UndoFile& file, const Reading& now) {
  if (now.records < file.RunRecords) {
    return Leave(file, UndoVerdict::Changed, "holds fewer records than the run left");
  }
  file.ByPositionHelps = now.holding_run > 0;
  if (now.checksum != file.RunChecksum) {
    return Leave(file, UndoVerdict::Changed,
                 "its records were changed since the run (edited, reordered or replaced)");
  }
  file.Appended = now.records - file.RunRecords;
  if (now.holding_old == file.RunRecords) {
    file.Verdict = UndoVerdict::AlreadyBack;
  } else if (now.holding_run == file.RunRecords) {
    file.Verdict = UndoVerdict::PutBack;
    file.Records = file.RunRecords;
  } else {
    Leave(file, UndoVerdict::Changed, "some of its records were given other dates since the run");
  }
  if (file.Verdict != UndoVerdict::Changed) file.ByPositionHelps = false;
}

// Back only with each record's old date; records holding neither date were
// given others since, as exact mode says.
void JudgeByPosition(UndoFile& file, const Reading& now) {
  if (now.records < file.RunRecords) {
    return Leave(file, UndoVerdict::Changed, "holds fewer records than the run left");
  }
  file.Appended = now.records - file.RunRecords;
  if (now.holding_old == file.RunRecords) {
    file.Verdict = UndoVerdict::AlreadyBack;
  } else if (now.holding_run > 0) {
    file.Verdict = UndoVerdict::PutBack;
    file.Records = now.holding_run;
  } else {
    Leave(file, UndoVerdict::Changed, "some of its records were given other dates since the run");
  }
}

// The verdict from the whole file's reading.
void Judge(UndoFile& file, UndoMode mode, const Reading& now) {
  file.Verdict = UndoVerdict::Changed;
  file.Reason.clear();
  file.ByPositionHelps = false;
  file.Records = file.Appended = 0;
  if (now.partial != 0) return Leave(file, UndoVerdict::Changed, "ends in a partial record");
  if (mode == UndoMode::Exact) {
    JudgeExact(file, now);
  } else {
    JudgeByPosition(file, now);
  }
}

UndoFile JudgeFile(JournalFile& journal, const JournalRun& run, UndoMode mode,
                   UndoJudging judging, const fs::Directory& held,
                   const std::vector<fs::DirectoryEntry>& entries, RecordBuffer& buffer,
                   const std::string& base_directory) {
  UndoFile file;
  file.Kind = journal.Kind;
  file.Name = journal.Name;
  file.Journalled = journal;
  file.RunRecords = journal.Records;
  file.RunChecksum = journal.Checksum;
  if (journal.Damaged) {
    Leave(file, UndoVerdict::Damaged, "its old dates in the journal are damaged");
    return file;
  }
  bool regular = false;
  file.Found = FoundName(entries, journal.Name, regular);
  if (file.Found.empty()) {
    Leave(file, UndoVerdict::Gone, "is gone (removed or renamed since the run)");
    return file;
  }
  if (!regular) {
    Leave(file, UndoVerdict::Changed, "is no regular file now");
    return file;
  }
  if (judging == UndoJudging::WhileRewriting) {
    // Whole records only reach the rewrite: a partial one would stop it.
    if (FoundEntry(entries, journal.Name)->Size % journal.Kind->RecordSize != 0) {
      Leave(file, UndoVerdict::Changed, "ends in a partial record");
    } else {
      file.Verdict = UndoVerdict::Pending;
    }
    return file;
  }
  // Read from the journal again, an entry at a time: a run's would be as
  // large as its base's records.
  const JournalFeeds old_dates(base_directory, nullptr, journal);
  Reading now;
  const fs::Failure failure =
      Read(held, file.Found, *journal.Kind, journal, old_dates.Open(), run.Date, buffer, now);
  if (old_dates.Failed()) {
    Leave(file, UndoVerdict::Damaged, "its old dates in the journal are damaged");
    return file;
  }
  if (failure != 0) {
    Leave(file, UndoVerdict::Changed, "can't be read: " + fs::FailureReason(failure));
    return file;
  }
  Judge(file, mode, now);
  return file;
}

// Whether every whole record of the file holds `date` (and it has one).
bool AllHold(const fs::Directory& held, const std::string& name, const RecordFileKind& kind,
             UploadDate date, RecordBuffer& buffer) {
  JournalFile none;
  none.Records = INT64_MAX;
  Reading now;
  return Read(held, name, kind, none, nullptr, date, buffer, now) == 0 && now.records > 0 &&
         now.holding_run == now.records;
}

bool IsLeft(const JournalRun& run, const RecordFileKind* kind, const std::string& name) {
  return std::any_of(run.Left.begin(), run.Left.end(), [&](const JournalLeft& left) {
    return left.Kind == kind && left.Name == name;
  });
}

// The files the run took up in a group whose old dates the journal does not
// hold. With no damage, a cut stopped the run before the journal had them:
// a file untouched or rolled back holds its own dates, and is passed over
// (a rename keeps the inode, so a name that still holds the inode and size
// its group names was not rewritten); one that holds the run's date in
// every record lost them.
void NameUnjournalled(const PassDirectories& held, const JournalRun& run, RecordBuffer& buffer,
                      UndoPlan& plan) {
  const bool damaged = !plan.Damage.empty() || run.Damaged;
  // Listed once a kind, and only where a group names such a file.
  std::vector<fs::DirectoryEntry> listings[2];
  bool listed[2] = {false, false};
  for (const JournalGroup& group : run.Groups) {
    if (group.Kind == nullptr || group.Files.empty()) continue;
    const fs::Directory* directory = held.Of(*group.Kind);
    const int k = group.Kind == kRecordFileKinds[0] ? 0 : 1;
    std::vector<fs::DirectoryEntry>& entries = listings[k];
    if (!damaged && !listed[k]) {
      listed[k] = directory != nullptr && fs::ListEntries(*directory, entries) == 0;
      if (!listed[k]) continue;
    }
    for (const JournalGroupFile& listed : group.Files) {
      const bool known = std::any_of(run.Files.begin(), run.Files.end(),
                                     [&](const JournalFile& f) {
                                       return f.Kind == group.Kind && f.Name == listed.Name;
                                     });
      if (known) continue;
      if (plan.Take == UndoTake::Again && !IsLeft(run, group.Kind, listed.Name)) continue;
      UndoFile file;
      file.Kind = group.Kind;
      file.Name = listed.Name;
      if (damaged) {
        Leave(file, UndoVerdict::Damaged, "its old dates are not in the journal (damaged)");
      } else {
        const fs::DirectoryEntry* found = FoundEntry(entries, listed.Name);
        if (found == nullptr || found->Type != fs::EntryType::Regular) continue;
        if (AsBeforeTheRun(listed, *found)) continue;
        file.Found = found->Name;
        if (!AllHold(*directory, file.Found, *group.Kind, run.Date, buffer)) continue;
        Leave(file, UndoVerdict::Damaged,
              run.GivenUp ? "the journal could not be written: " + run.GivenUpReason +
                                ", before its old dates were in it"
                          : std::string("the run was cut before its old dates were in the journal"));
      }
      plan.Files.push_back(file);
    }
  }
}

}  // namespace

std::int64_t UndoPlan::Records() const {
  std::int64_t records = 0;
  for (const UndoFile& file : Files) {
    if (file.Verdict == UndoVerdict::PutBack) records += file.Records;
  }
  return records;
}

int UndoPlan::Count(UndoVerdict verdict) const {
  return static_cast<int>(std::count_if(Files.begin(), Files.end(), [&](const UndoFile& f) {
    return f.Verdict == verdict;
  }));
}

bool UndoPlan::LeavesWork() const {
  return Found && (!Damage.empty() || Run.Damaged || Run.GivenUp || MayLack || CopyStanding ||
                   Count(UndoVerdict::Changed) > 0 || Count(UndoVerdict::Damaged) > 0);
}

bool UndoPlan::Complete() const {
  // A journal said before to lack files of the run keeps it undone in part.
  return Found && !LeavesWork() && Count(UndoVerdict::Gone) == 0 && !Run.MayLack;
}

std::vector<JournalLeft> UndoPlan::Left() const {
  std::vector<JournalLeft> left;
  for (const UndoFile& file : Files) {
    if (file.Verdict != UndoVerdict::PutBack && file.Verdict != UndoVerdict::AlreadyBack) {
      left.push_back({file.Kind, file.Name});
    }
  }
  return left;
}

bool Undoable(const FileBase& base, const JournalRun& run) {
  if (run.Kind != JournalRunKind::Run || run.Undone || run.UndonePart) return false;
  return run.FileCount > 0 || !run.HeaderKnown || run.GivenUp || CopyStands(base, run);
}

bool CopyStands(const FileBase& base, const JournalRun& run) {
  return CopyStandsIn(PassDirectories(base), run);
}

namespace {

// Each file of the run judged from the disk (with Again, those the last
// undo of it left).
// The run's old dates move to the plan's files, and the run to the plan:
// the run keeps none.
void JudgeRun(const PassDirectories& held, JournalRun& run, UndoJudging judging,
              UndoPlan& plan) {
  plan.Files.clear();
  // Each file the undo judges is read through it.
  const std::unique_ptr<RecordBuffer> buffer = NewRecordBuffer();
  for (const RecordFileKind* kind : kRecordFileKinds) {
    std::vector<fs::DirectoryEntry> entries;
    const fs::Directory* directory = held.Of(*kind);
    const bool listed = directory != nullptr && fs::ListEntries(*directory, entries) == 0;
    for (JournalFile& file : run.Files) {
      if (file.Kind != kind) continue;
      if (plan.Take == UndoTake::Again && !IsLeft(run, kind, file.Name)) continue;
      if (!run.HeaderKnown) {
        UndoFile left;
        left.Kind = kind;
        left.Name = file.Name;
        Leave(left, UndoVerdict::Damaged, "the journal's entry of its run is damaged");
        plan.Files.push_back(left);
        continue;
      }
      if (!listed) {
        UndoFile left;
        left.Kind = kind;
        left.Name = file.Name;
        Leave(left, UndoVerdict::Changed,
              "its directory can't be entered or listed");
        plan.Files.push_back(left);
        continue;
      }
      plan.Files.push_back(
          JudgeFile(file, run, plan.Mode, judging, *directory, entries, *buffer,
                    plan.BaseDirectory));
    }
  }
  NameUnjournalled(held, run, *buffer, plan);
  plan.CopyStanding = CopyStandsIn(held, run);
  // Every run that ends, by a failure or a break too, says so while its
  // journal holds; one with no end, no give-up and no copy left for
  // recovery may have gone on past the journal.
  plan.MayLack = plan.Take == UndoTake::Next && run.HeaderKnown && !run.Finished &&
                 !run.GivenUp && !plan.CopyStanding && !run.Files.empty();
  plan.Run = std::move(run);
}

}  // namespace

UndoPlan PlanUndo(const FileBase& base, UndoMode mode, UndoTake take, UndoJudging judging,
                  const BaseLock* locked) {
  UndoPlan plan;
  plan.Mode = mode;
  plan.Take = take;
  JournalContents journal;
  plan.BaseDirectory = SystemPath(base);
  plan.Failure = ReadJournal(plan.BaseDirectory, journal, JournalDetail::Files);
  plan.Unreadable = journal.Unreadable;
  if (plan.Failure != 0) return plan;
  plan.Standing = StandingCopies(base, journal);
  plan.Damage = journal.Damage;
  const PassDirectories held(base, locked);
  const JournalRun* newer = nullptr;  // the run undone before, when this one is taken
  // Each run judged moves to the plan: none is looked at again.
  for (JournalRun& run : journal.Runs) {
    if (run.Kind != JournalRunKind::Run) continue;
    if (take == UndoTake::Again) {
      if (run.Undone || !run.UndonePart || run.Left.empty()) continue;
      plan.Found = true;
      JudgeRun(held, run, judging, plan);
      return plan;
    }
    if (run.Undone || run.UndonePart) {
      newer = &run;
      continue;
    }
    JudgeRun(held, run, judging, plan);
    // Changed nothing; a run that gave its journal up may have changed what
    // the journal lacks.
    if (plan.Files.empty() && !plan.CopyStanding && plan.Run.HeaderKnown && !plan.Run.GivenUp) {
      continue;
    }
    plan.Found = true;
    if (newer != nullptr && !newer->Undone) {
      plan.WentOn = true;
      plan.After = *newer;
    }
    return plan;
  }
  plan.Files.clear();
  plan.MayLack = plan.CopyStanding = false;
  plan.Run = JournalRun{};
  return plan;
}

AreaSelection FilesToPutBack(const UndoPlan& plan) {
  std::vector<std::string> names;
  for (const UndoFile& file : plan.Files) {
    if (file.Verdict == UndoVerdict::PutBack || file.Verdict == UndoVerdict::Pending) {
      names.push_back(file.Found);
    }
  }
  return AreaSelection::Files(std::move(names));
}

// A file's verdict from its records as the pass reads them, before their
// dates change.
class UndoDates::Judge : public RewriteJudge {
 public:
  Judge(UndoFile& file, UndoMode mode, UploadDate run_date, const JournalFeeds& feeds)
      : file_(file), feeds_(feeds), mode_(mode), run_date_(run_date), old_(feeds.Open()) {}
  void Read(const std::uint8_t* records, std::size_t count,
            std::optional<std::uint32_t> summed) override {
    Tally(records, count, *file_.Kind, file_.RunRecords, run_date_, old_, now_, summed);
  }
  // A file whose old dates the journal no longer gives, to this judge or
  // to the rewrite's own walk: its rewrite does not stand.
  bool Stands() override {
    if (feeds_.Failed()) {
      Leave(file_, UndoVerdict::Damaged,
            "its old dates could not be read again from the journal");
      return false;
    }
    stamp::Judge(file_, mode_, now_);
    return file_.Verdict == UndoVerdict::PutBack;
  }

 private:
  UndoFile& file_;
  const JournalFeeds& feeds_;
  UndoMode mode_;
  UploadDate run_date_;
  OldDateWalk old_;
  Reading now_;
};

UndoDates::UndoDates(UndoPlan& plan, const JournalWriter& writer)
    : plan_(plan), writer_(writer), current_(std::vector<DateRun>{}, std::nullopt),
      none_(std::vector<DateRun>{}, std::nullopt) {
  const bool journal_rewritten = writer.Rewrote();
  // Where the run's entries stand now: the undo's own start may have
  // rewritten the journal since the plan, moving them; appended to, it
  // keeps them where the plan found them.
  JournalContents journal;
  std::map<std::string, const JournalFile*> now;
  const fs::File* held = writer.Reading();
  if (journal_rewritten &&
      (held != nullptr
           ? ParseJournalFile(*held, journal, JournalDetail::Files, plan.Run.Serial)
           : ReadJournalFor(plan.BaseDirectory, plan.Run.Serial, journal)) == 0) {
    for (const JournalRun& run : journal.Runs) {
      if (run.Serial != plan.Run.Serial) continue;
      for (const JournalFile& file : run.Files) {
        if (!file.Damaged) now.emplace(Key(*file.Kind, file.Name), &file);
      }
    }
  }
  for (UndoFile& file : plan.Files) {
    if (file.Verdict != UndoVerdict::PutBack && file.Verdict != UndoVerdict::Pending) continue;
    JournalFile entry;  // none where the journal no longer names it
    if (!journal_rewritten) {
      entry = file.Journalled;
    } else if (const auto found = now.find(Key(*file.Kind, file.Name)); found != now.end()) {
      entry = *found->second;
    }
    files_.emplace(Key(*file.Kind, file.Found), std::make_pair(&file, std::move(entry)));
  }
}

UndoDates::~UndoDates() = default;

const RecordDates& UndoDates::DatesOf(const RecordFileKind& kind,
                                      const fs::FoundEntry& entry) const {
  const auto found = files_.find(Key(kind, entry.Name));
  if (found == files_.end()) return none_;
  UndoFile& file = *found->second.first;
  // Read from the journal as the pass comes to the file, an entry at a time,
  // by the rewrite and by its judge; the last file's go. An entry the
  // journal no longer names reads as none.
  judge_.reset();
  auto feeds = std::make_unique<JournalFeeds>(plan_.BaseDirectory, writer_.Reading(),
                                              found->second.second, 2);
  current_ = RecordDates(*feeds, plan_.Run.Date);
  judge_ = std::make_unique<Judge>(file, plan_.Mode, plan_.Run.Date, *feeds);
  feeds_ = std::move(feeds);
  current_.JudgedBy(judge_.get());
  return current_;
}

std::string FormatStart(std::int64_t started) {
  const std::time_t time = static_cast<std::time_t>(started);
  const std::tm local = LocalTime(time);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace stamp
