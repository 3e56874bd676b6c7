#include "stamp/pass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fs/name_list.h"
#include "fs/paths.h"
#include "fs/survey.h"
#include "runend/runend.h"
#include "stamp/disk_room.h"
#include "stamp/journal.h"

namespace stamp {
namespace {


// Said at the end of the run, on standard error: the board's own user may no
// longer be able to read the file.
void NoteOwnershipLost(PassReport& report, const std::string& directory,
                       const fs::FoundEntry& like, fs::Ownership kept) {
  report.Note("restamp: " + fs::ShownPath(directory, like.Name) + ": " +
              OwnershipLost(like, kept) + " could not be kept");
}

// Where a pass writes its new files, what it may give them, and whether it
// goes on where it can't. The directory is shared with each file's copy,
// which may outlive the pass in its end (PassEnd::Kept).
struct Keeping {
  std::shared_ptr<const fs::Directory> directory;
  OwnerChange change = OwnerChange::Refuse;
  fs::OwnershipRights rights;
};

// Bounds: what a kill or a power cut may leave as temporary copies, what
// the page cache holds unflushed, and descriptors (two for each file of the
// group and one for each erased copy whose space is not yet freed, with
// room to spare for the file in progress, the directory and the lock, so
// that no run fails for want of one where a file at a time would not).
constexpr std::size_t kGroupFiles = 64;
constexpr std::int64_t kGroupBytes = std::int64_t{64} << 20;

// Files the descriptors leave room for beside a file at a time: as many
// may be in a group (at least one), and as many erased copies may wait
// for the freeing thread (none without room).
std::size_t GroupRoom() {
  const std::size_t limit = fs::OpenFileLimit();
  return std::min<std::size_t>(limit > 16 ? (limit - 16) / 3 : 0, kGroupFiles);
}

std::size_t FreedLater(const fs::Directory& directory, std::size_t room) {
  return fs::ErasedFilesMayBeHeld(directory) ? room : 0;
}

// The disk's room as a group begins with a file of `first` bytes. Copies
// the group before erased may hold their space until the freeing thread
// lets go of them: where the file would not fit, that is waited for and the
// disk asked again. Where it can't be asked, the room is unknown and no
// group ends for it.
DiskRoom RoomForGroup(const fs::Directory& directory, std::int64_t first,
                      fs::HelperThreads& helpers) {
  fs::FreeSpace free;
  if (fs::FreeSpaceOf(directory, free) != 0) return DiskRoom();
  if (DiskRoom(free).Fits(first)) return DiskRoom(free);
  helpers.AwaitFreedSpace();
  return fs::FreeSpaceOf(directory, free) == 0 ? DiskRoom(free) : DiskRoom();
}

// The files of the group that begins at `first`, decided from the listing
// before its first rename, so that the journal can name them before it
// starts: a group never holds one temporary name twice (without regard to
// case: where the file system ignores it, A.TMP and a.TMP are one name),
// nor one file under two names (hard links: the rename of the second would
// move the first's copy's change time, which its erase checks), nor more
// than its bounds, nor more new files than the disk has room for.
// A file that alone does not fit is still tried: the disk may yet take it,
// and if not, the short write stops the run with every record kept.
std::size_t GroupEnd(const fs::Directory& directory, const std::vector<fs::FoundEntry>& entries,
                     std::size_t first, std::size_t bound, fs::HelperThreads& helpers) {
  DiskRoom room = RoomForGroup(directory, entries[first].Size, helpers);
  std::vector<std::string> temps;
  std::vector<std::uint64_t> inodes;
  std::int64_t bytes = 0;
  std::size_t line = 0;  // the journal's entry naming the group
  std::size_t end = first;
  for (; end < entries.size(); ++end) {
    const fs::FoundEntry& entry = entries[end];
    const std::string temp = TempName(entry.Name);
    const bool holds = std::any_of(temps.begin(), temps.end(), [&](const std::string& t) {
      return fs::SameNameAnyCase(t, temp);
    }) || std::find(inodes.begin(), inodes.end(), entry.Inode) != inodes.end();
    line += JournalLineBytes(entry.Name);
    if (end > first && (holds || temps.size() >= bound || line > kJournalLineMost ||
                        bytes + entry.Size > kGroupBytes || !room.Fits(entry.Size))) {
      break;
    }
    temps.push_back(temp);
    inodes.push_back(entry.Inode);
    bytes += entry.Size;
    room.Take(entry.Size);
  }
  return end;
}

// The group's files as the journal names them: what its copies will be.
std::vector<JournalGroupFile> GroupLine(const std::vector<fs::FoundEntry>& entries,
                                        std::size_t first, std::size_t end) {
  std::vector<JournalGroupFile> line;
  for (std::size_t i = first; i < end; ++i) {
    line.push_back({entries[i].Name, TempName(entries[i].Name),
                    static_cast<std::uint64_t>(entries[i].Inode), entries[i].Size});
  }
  return line;
}

// The pass ends with the failure; its helper threads end as it returns.
PassEnd Failed(const PassFailure& failure, std::shared_ptr<TempCopy> kept = nullptr) {
  return PassEnd{PassEnd::How::Failed, failure, std::move(kept), {}};
}

// Finishes the group; false with `end` filled where that failed.
bool Finish(CopyGroup& group, PassEnd& end) {
  PassFailure failure;
  if (group.Commit(failure)) return true;
  end = Failed(failure);
  end.KeptGroup = group.TakeUnproven();
  return false;
}

// A break between two files: the group still open is finished first, and
// a failure of that is the end instead.
PassEnd Broken(CopyGroup& group) {
  if (group.Empty()) return PassEnd{PassEnd::How::Broken, {}, nullptr, {}};
  PassEnd end;
  if (!Finish(group, end)) return end;
  return PassEnd{PassEnd::How::Broken, {}, nullptr, {}};
}

bool Rewrite(const fs::FoundEntry& entry, const RecordFileKind& kind,
             const RecordDates& dates, RunTotals& totals, StepCheck check,
             const Keeping& keeping, PassReport& report, JournalWriter* journal,
             RecordBuffer& buffer);

}  // namespace

std::string OwnershipLost(const fs::FoundEntry& like, fs::Ownership kept) {
  std::vector<std::string> lost;
  if (!kept.owner) lost.push_back("owner " + fs::OwnerWords(like));
  if (!kept.group) lost.push_back("group " + fs::GroupWords(like));
  if (!kept.mode) {
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(like.Mode & 07777));
    lost.push_back(std::string("mode ") + bits);
  }
  return fs::JoinedNames(lost);
}

std::string OtherNamesWords(std::uint32_t names) {
  return names == 1 ? "1 other name (a hard link) keeps the old records"
                    : std::to_string(names) + " other names (hard links) keep the old records";
}

namespace {

// Where the passes go: an empty typed base names the root, as "\HDR" does.
fs::Failure BasePath(const FileBase& base, std::string& path,
                         std::string* problem = nullptr) {
  if (base.Form == fs::PathForm::System) {
    return fs::ResolvePath(base.Path, base.Form, base.Start, base.Drives, path);
  }
  if (fs::Failure failure = fs::ResolvePath(base.Path + "\\HDR", base.Form,
                                                base.Start, base.Drives, path, problem)) {
    return failure;
  }
  path.resize(path.size() - 4);  // "/HDR", in whatever case it was found
  if (path.empty()) path = "/";
  return 0;
}

}  // namespace

fs::Failure FindBase(const FileBase& base, std::string& path) { return BasePath(base, path); }

std::string SystemPath(const FileBase& base) {
  std::string path;
  return BasePath(base, path) == 0 ? path : "";
}

void PassReport::PassBegins(const RecordFileKind&) {}
void PassReport::FileBegins(const fs::FoundEntry&) {}
void PassReport::FileDone(const fs::FoundEntry&) {}
void PassReport::OtherNamesKept(const std::string&, const fs::FoundEntry&, std::uint32_t) {}
bool PassReport::BreakPending() { return false; }
void PassReport::Note(std::string line) { kept_.Add(std::move(line)); }
void PassReport::JournalNotKept(const std::string&, fs::Failure, const std::string&) {}

bool StepCheck::operator()(fs::Failure code, Site site) const {
  if (code == 0) return true;
  PassFailure failure = context;
  failure.Code = code;
  failure.Site = site;
  return Fail(std::move(failure));
}

bool StepCheck::Fail(PassFailure failure) const {
  // The files rewritten before this one are finished first. When that
  // fails, its failure is the one reported, this file's copy kept besides.
  PassFailure earlier;
  const bool holds = failure.CopyHoldsRecords;
  if (!group.Commit(earlier, holds ? CopyLeft::InProgress : CopyLeft::None)) {
    earlier.OtherCopies += holds ? 1 : 0;
    failure = earlier;
  }
  end = Failed(failure, in_progress);
  end.KeptGroup = group.TakeUnproven();
  return false;
}

namespace {

// The pass directories as this system names them; empty where one names no
// place.
std::vector<std::string> PassDirectories(const FileBase& base) {
  std::vector<std::string> paths;
  for (const RecordFileKind* kind : kRecordFileKinds) {
    std::string path;
    if (fs::ResolveSubdirectory(base.Path, base.Form, kind->SubdirectoryName,
                                base.Start, base.Drives, path) != 0) {
      path.clear();
    }
    paths.push_back(path);
  }
  return paths;
}

}  // namespace

bool PassDirectoriesAreOne(const FileBase& base) {
  const std::vector<std::string> paths = PassDirectories(base);
  return !paths[0].empty() && !paths[1].empty() && fs::SameDirectory(paths[0], paths[1]);
}

BaseLock LockBase(const FileBase& base, fs::DirectoryLock& lock) {
  BaseLock locked;
  locked.Failure = BasePath(base, locked.Directory, &locked.Problem);
  fs::Directory opened;
  if (locked.Failure == 0) locked.Failure = fs::Directory::Open(locked.Directory, opened);
  if (locked.Failure == 0) locked.Failure = lock.Take(opened);
  if (locked.Failure != 0) return locked;
  // Two locks of one directory would refuse each other.
  if (PassDirectoriesAreOne(base)) {
    locked.OneDirectory = true;
    locked.Failure = fs::code::kAccessDenied;
    return locked;
  }
  const std::vector<std::string> paths = PassDirectories(base);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto held = std::make_shared<fs::Directory>();
    if (paths[i].empty() || fs::Directory::Open(paths[i], *held) != 0) continue;
    if (lock.Take(*held) == fs::code::kSharingViolation) {
      locked.Failure = fs::code::kSharingViolation;
      break;
    }
    locked.Held[i] = std::move(held);
  }
  return locked;
}

bool RunInProgress(const FileBase& base) {
  std::vector<std::string> paths = PassDirectories(base);
  paths.push_back(SystemPath(base));
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
    return !path.empty() && fs::DirectoryLock::HeldElsewhere(path);
  });
}

PassEnd LockFileBase(const FileBase& base, fs::DirectoryLock& lock,
                     PassReport& report, BaseLock* taken) {
  const BaseLock locked = LockBase(base, lock);
  if (taken != nullptr) *taken = locked;
  if (!locked.Problem.empty()) report.Note(locked.Problem);
  if (locked.OneDirectory) {
    report.Note("restamp: " + locked.Directory + ": " + std::string(kOneDirectory) +
                "; nothing was changed");
  }
  if (locked.Failure == 0) return PassEnd{};
  PassFailure where;
  // A base that names no place is named as given.
  where.Directory = locked.Directory.empty() ? base.Path : locked.Directory;
  where.Code = locked.Failure;
  where.Site = Site::ChangeToPassDirectory;
  return Failed(where);
}

PassEnd RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                         UploadDate date, RunTotals& totals, PassReport& report,
                         const AreaSelection& areas, OwnerChange owner_change,
                         JournalWriter* journal) {
  return RunDirectoryPass(kind, base, OneDate(date), totals, report, areas, owner_change,
                          journal);
}

namespace {

// Whether each record of the `size` bytes at `data` holds `field` in its
// date field.
bool AllHold(const std::uint8_t* data, std::size_t size, const RecordFileKind& kind,
             const std::uint8_t (&field)[4]) {
  for (const std::uint8_t* at = data + kind.DateOffset; at < data + size;
       at += kind.RecordSize) {
    if (std::memcmp(at, field, sizeof field) != 0) return false;
  }
  return true;
}

// Whether the file holds whole records only, each with `date` in its whole
// date field; read as it is now, not as listed.
bool HoldsDate(const fs::Directory& directory, const fs::FoundEntry& entry,
               const RecordFileKind& kind, UploadDate date, RecordBuffer& buffer) {
  RecordReader reader(buffer);
  if (reader.Open(directory, entry.Name) != 0) return false;  // the rewrite says why
  std::uint8_t field[4];
  WriteDateField(field, date);
  const std::size_t size = kind.RecordSize;
  const auto listed = static_cast<std::size_t>(entry.Size);
  if (listed < kRecordBufferSize) {
    // One byte more than listed asked for: a regular file that gives no
    // more than the listed size is that long now, and was read whole by
    // one read. Otherwise it changed since: it is rewritten.
    if (reader.NextOnce(listed + 1) != 0 || reader.Size() != listed) return false;
    return listed % size == 0 && AllHold(reader.Data(), listed, kind, field);
  }
  for (;;) {
    if (reader.Next() != 0) return false;
    const std::size_t done = reader.Size();
    if (done == 0) return true;
    if (done % size != 0) return false;  // a partial record: the rewrite stops at it
    if (!AllHold(reader.Data(), done, kind, field)) return false;
  }
}

// Before a group is formed from `first` on: the files of as many as a
// group can hold that already hold the date leave `entries`, each told to
// the report as begun and done, and counted. `decided` is where the files
// still in `entries` were judged up to, so that none is read twice. False
// where a break is pending.
// Only a file given one date is passed over: a file's own dates (an undo)
// are put back as the journal holds them.
bool PassOverDated(const fs::Directory& directory, std::vector<fs::FoundEntry>& entries,
                   std::size_t first,
                   std::size_t bound, std::size_t& decided, const RecordFileKind& kind,
                   const DateSource& dates, RunTotals& totals, PassReport& report,
                   RecordBuffer& buffer) {
  std::size_t kept = std::max(first, decided);
  std::size_t at = kept;
  for (; at < entries.size() && kept - first < bound; ++at) {
    const RecordDates& one = dates.DatesOf(kind, entries[at]);
    if (!one.Constant() || !HoldsDate(directory, entries[at], kind, one.Date(), buffer)) {
      if (kept != at) entries[kept] = std::move(entries[at]);
      ++kept;
      continue;
    }
    report.FileBegins(entries[at]);
    if (report.BreakPending()) return false;
    if (entries[at].Size > 0) ++totals.FilesAlreadyDated;
    report.FileDone(entries[at]);
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept),
                entries.begin() + static_cast<std::ptrdiff_t>(at));
  decided = kept;
  return true;
}

// Opens the kind's directory of the base, named in `check`'s failures as
// found, in whatever case; false with the pass's end filled where it can't.
// Where the lock holds it already (`directory` null), it is only named.
bool OpenPassDirectory(const RecordFileKind& kind, const FileBase& base, PassReport& report,
                       StepCheck& check, fs::Directory* directory) {
  check.context.Directory = fs::ShownPath(SystemPath(base), kind.SubdirectoryName);
  std::string problem, found;
  const fs::Failure opened =
      directory != nullptr
          ? fs::OpenSubdirectory(base.Path, base.Form, kind.SubdirectoryName, base.Start,
                                 base.Drives, *directory, &found, &problem)
          : fs::ResolveSubdirectory(base.Path, base.Form, kind.SubdirectoryName, base.Start,
                                    base.Drives, found, &problem);
  if (!problem.empty()) report.Note(problem);
  if (opened == 0) check.context.Directory = found;
  return check(opened, Site::ChangeToPassDirectory);
}

// The record files of the areas, listed once; false with the pass's end
// filled where the directory can't be read.
bool ListPassFiles(const fs::Directory& directory, const RecordFileKind& kind,
                   const AreaSelection& areas, const StepCheck& check,
                   std::vector<fs::FoundEntry>& entries) {
  if (!check(fs::ListRecordFiles(directory, kind.Extension, entries), Site::ListPassDirectory)) {
    return false;
  }
  std::erase_if(entries, [&](const fs::FoundEntry& entry) {
    return !areas.Takes(kind, entry.Name);
  });
  return true;
}

// The group that begins at `first`, the one before finished: its end, and
// its files named in the journal, on stable storage before its first
// rename.
std::size_t NameGroup(const fs::Directory& directory, const RecordFileKind& kind,
                      const std::vector<fs::FoundEntry>& entries, std::size_t first,
                      std::size_t bound, fs::HelperThreads& helpers, CopyGroup& group,
                      JournalWriter* journal) {
  // The journal's own inode and blocks come before the group's room.
  if (journal != nullptr) journal->StartRun();
  const std::size_t end = GroupEnd(directory, entries, first, bound, helpers);
  if (journal != nullptr) journal->BeginGroup(kind, GroupLine(entries, first, end));
  group.Named(end - first);
  return end;
}

// Once the file is rewritten: its names that were not listed keep the old
// records.
void TellOtherNames(const fs::FoundEntry& entry,
                    std::map<std::uint64_t, std::uint32_t>& listed_names,
                    const std::string& directory, PassReport& report) {
  if (entry.Links > 1 && entry.Links > listed_names[entry.Inode]) {
    report.OtherNamesKept(directory, entry, entry.Links - listed_names[entry.Inode]);
  }
}

// Names of one file among those listed: each is rewritten, none keeps the
// old records. Counted for files with other names only, which a board
// seldom has: the rest need no entry of their own.
std::map<std::uint64_t, std::uint32_t> ListedNames(const std::vector<fs::FoundEntry>& entries) {
  std::map<std::uint64_t, std::uint32_t> names;
  for (const fs::FoundEntry& entry : entries) {
    if (entry.Links > 1) ++names[entry.Inode];
  }
  return names;
}

}  // namespace

PassEnd RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                         const DateSource& dates, RunTotals& totals,
                         PassReport& report, const AreaSelection& areas,
                         OwnerChange owner_change, JournalWriter* journal,
                         DatedFiles dated, std::shared_ptr<const fs::Directory> held) {
  // First made, last gone: no helper thread outlives the pass, however it
  // ends; the directory outlives its group.
  fs::HelperThreads helpers;
  const std::shared_ptr<fs::Directory> opened =
      held == nullptr ? std::make_shared<fs::Directory>() : nullptr;
  const std::shared_ptr<const fs::Directory> directory = held != nullptr ? held : opened;
  CopyGroup group(journal, kind, helpers, *directory);
  PassEnd end;
  StepCheck check{group, end, {}, nullptr};
  if (!OpenPassDirectory(kind, base, report, check, opened.get())) return end;
  if (journal != nullptr) journal->PassDirectory(kind, *directory);
  report.PassBegins(kind);
  if (report.BreakPending()) return Broken(group);
  std::vector<fs::FoundEntry> entries;
  if (!ListPassFiles(*directory, kind, areas, check, entries)) return end;
  const std::size_t room = GroupRoom();
  const std::size_t bound = std::max<std::size_t>(room, 1);
  group.FreeLater(FreedLater(*directory, room));
  const Keeping keeping{directory, owner_change, fs::OwnershipRights::Of(*directory)};
  const bool pass_over = dated == DatedFiles::PassOver;
  std::map<std::uint64_t, std::uint32_t> listed_names = ListedNames(entries);
  // Every file's reads and writes of the pass go through it.
  const std::unique_ptr<RecordBuffer> buffer = NewRecordBuffer();
  std::size_t group_end = 0, decided = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == group_end && pass_over) {
      // Read once the group before is finished, just before the journal
      // names this one: a file the board changes after this is rewritten
      // by a later run, never lost.
      if (!Finish(group, end)) return end;
      if (!PassOverDated(*directory, entries, i, bound, decided, kind, dates, totals, report,
                         *buffer)) {
        return Broken(group);
      }
      if (i == entries.size()) break;
    }
    const fs::FoundEntry& entry = entries[i];
    report.FileBegins(entry);
    if (report.BreakPending()) return Broken(group);
    if (i == group_end) {
      if (!Finish(group, end)) return end;
      group_end = NameGroup(*directory, kind, entries, i, bound, helpers, group, journal);
    }
    if (entry.Size > 0) ++totals.FilesCounted;
    if (!Rewrite(entry, kind, dates.DatesOf(kind, entry), totals, check, keeping, report,
                 journal, *buffer)) {
      return end;
    }
    TellOtherNames(entry, listed_names, check.context.Directory, report);
    report.FileDone(entry);
  }
  Finish(group, end);
  return end;
}

PassEnd RunBase(const BaseRun& run, const DateSource& dates, RunTotals& totals,
                PassReport& report) {
  BaseLock taken;
  const BaseLock* locked = run.Locked;
  if (run.Lock != nullptr) {
    PassEnd end = LockFileBase(run.Base, *run.Lock, report, &taken);
    if (!end.Done()) return end;
    locked = &taken;
  }
  if (run.BeginJournal != nullptr && run.Journal != nullptr) {
    const std::string base_path = SystemPath(run.Base);
    if (const fs::Failure failure = run.Journal->Begin(base_path, *run.BeginJournal)) {
      report.JournalNotKept(base_path, failure, run.Journal->FailureWords(failure));
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    // The very directories the lock was taken on, where it holds them.
    PassEnd end = RunDirectoryPass(*kRecordFileKinds[i], run.Base, dates, totals, report,
                                   run.Areas, run.Owners, run.Journal, run.Dated,
                                   locked != nullptr ? locked->Held[i] : nullptr);
    if (!end.Done()) {
      if (run.Journal != nullptr) run.Journal->Finish();
      return end;
    }
  }
  if (run.Journal != nullptr) run.Journal->Finish();
  PassFailure back;
  back.Directory = run.Base.Start.empty() ? "/" : run.Base.Start;
  if (const fs::Failure failure = fs::ChangeDirectory(back.Directory)) {
    back.Code = failure;
    back.Site = Site::ChangeToStartDirectory;
    return Failed(back);
  }
  return PassEnd{};
}

PassEnd RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                          UploadDate date, RunTotals& totals, PassReport& report) {
  fs::HelperThreads helpers;
  const fs::Directory& here = fs::Directory::Working();
  CopyGroup group(nullptr, kind, helpers, here);
  PassEnd end;
  StepCheck check{group, end, {}, nullptr};
  check.context.Directory = fs::CurrentDirectory();
  group.FreeLater(FreedLater(here, GroupRoom()));
  const Keeping keeping{std::shared_ptr<const fs::Directory>(&here, [](const fs::Directory*) {}),
                        OwnerChange::Refuse, fs::OwnershipRights::Of(here)};
  const std::unique_ptr<RecordBuffer> buffer = NewRecordBuffer();
  if (!Rewrite(entry, kind, RecordDates(date), totals, check, keeping, report, nullptr,
               *buffer)) {
    return end;
  }
  Finish(group, end);
  return end;
}

namespace {

bool Rewrite(const fs::FoundEntry& entry, const RecordFileKind& kind,
             const RecordDates& dates, RunTotals& totals, StepCheck check,
             const Keeping& keeping, PassReport& report, JournalWriter* journal,
             RecordBuffer& buffer) {
  auto file = std::make_shared<TempCopy>(keeping.directory, entry, check.context);
  check.in_progress = file;
  const bool refuse = keeping.change == OwnerChange::Refuse;
  auto named = file->TakeName(refuse ? &keeping.rights : nullptr);
  if (!named) return check.Fail(file->Where());
  fs::Ownership kept;
  auto made = file->MakeNew(std::move(*named), keeping.rights, refuse, kept);
  if (!made) return check.Fail(file->Where());
  if (!kept.All()) NoteOwnershipLost(report, check.context.Directory, file->LikeCopy(), kept);
  check.context = file->Where();
  const std::int64_t stamped_before = totals.RecordsStamped;
  if (journal != nullptr) journal->BeginFile();
  const std::int64_t size = file->CopySize();
  if (size % kind.RecordSize != 0) check.context.WholeBytes = size - size % kind.RecordSize;
  if (!StampRecordFile(file->Copy(), file->Fresh(), size, kind, dates, totals, check, buffer,
                       journal)) {
    return false;
  }
  if (RewriteJudge* judge = dates.Judge(); judge != nullptr && !judge->Stands()) {
    // The file stays as it was; the journal names no rewrite of it.
    if (journal != nullptr) journal->DropFile();
    if (!file->PutBack(std::move(*made))) return check.Fail(file->Where());
    check.group.PutBack(file->Where());
    return true;
  }
  const std::int64_t written = (totals.RecordsStamped - stamped_before) * kind.RecordSize;
  if (journal != nullptr) journal->EndFile(kind, entry.Name, written);
  if (!file->Finish(std::move(*made), written)) return check.Fail(file->Where());
  check.group.Add(std::move(file));
  return true;
}

// Copies the records with each buffer's dates put in by `stamp`.
template <typename Stamp>
bool CopyStamped(fs::File& source, fs::File& destination, std::int64_t length,
                 std::size_t size, RunTotals& totals, const StepCheck& check,
                 RecordBuffer& buffer, Stamp stamp) {
  std::uint8_t* const records = buffer.Bytes;
  // To the length the copy had as held, and no further: its lease and the
  // check before its erase stand for any change since. A file that ends
  // inside a record, or that got shorter, has its whole records written
  // first.
  const std::int64_t whole = length - length % static_cast<std::int64_t>(size);
  const std::size_t most = kRecordBufferSize / size * size;
  for (std::int64_t at = 0; at < whole;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(most), whole - at));
    std::size_t count = 0;
    if (!check(source.ReadRecords(records, want, size, count), Site::ReadRecord)) return false;
    at += static_cast<std::int64_t>(count * size);
    stamp(count);
    std::size_t written = 0;
    fs::Failure failure =
        destination.WriteRecords(records, size, count, written);
    // Counted as the new file keeps them, also when the disk filled up.
    totals.RecordsStamped += static_cast<std::int64_t>(written);
    if (!check(failure, Site::WriteRecord)) return false;
  }
  return whole == length || check(fs::code::kShortRead, Site::ReadRecord);
}

}  // namespace

bool StampRecordFile(fs::File& source, fs::File& destination, std::int64_t length,
                     const RecordFileKind& kind, const RecordDates& dates,
                     RunTotals& totals, const StepCheck& check, RecordBuffer& buffer,
                     JournalWriter* journal) {
  const std::size_t size = kind.RecordSize;
  std::uint8_t* const records = buffer.Bytes;
  // The journal takes each buffer as read, its old dates, before it is
  // stamped, and so does the rewrite's judge.
  RewriteJudge* const judge = dates.Judge();
  auto keep = [&](std::size_t count) {
    if (journal != nullptr) journal->Records(records, count, kind);
    if (judge != nullptr) {
      judge->Read(records, count, journal != nullptr ? journal->FileChecksum() : std::nullopt);
    }
  };
  // Chosen once a file, so that a run's one date costs what it always did.
  if (dates.Constant()) {
    // The four bytes of every record's date field, least significant first.
    std::uint8_t date_bytes[4];
    WriteDateField(date_bytes, dates.Date());
    return CopyStamped(source, destination, length, size, totals, check, buffer,
                       [&](std::size_t count) {
      keep(count);
      for (std::uint8_t* field = records + kind.DateOffset;
           field < records + count * size; field += size) {
        std::memcpy(field, date_bytes, sizeof date_bytes);
      }
    });
  }
  DateCursor cursor(dates);
  return CopyStamped(source, destination, length, size, totals, check, buffer, [&](std::size_t count) {
    keep(count);
    cursor.Fill(records, count, size, kind.DateOffset);
  });
}

}  // namespace stamp
