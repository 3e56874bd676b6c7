#include "stamp/pass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fs/guard.h"
#include "fs/name_list.h"
#include "fs/survey.h"
#include "runend/runend.h"
#include "stamp/disk_room.h"
#include "stamp/journal.h"

namespace stamp {
namespace {

using runend::Site;

// One buffer of whole records, reused for every file of both kinds: many
// records move per system call, and the memory is the same whatever the
// size of the file base. About 250 KiB: it stays in a core's cache.
alignas(4096) std::uint8_t record_buffer[kRecordBufferSize];

// Said at the end of the run, on standard error: the board's own user may no
// longer be able to read the file.
void NoteOwnershipLost(const std::string& directory, const fs::FoundEntry& like,
                       fs::Ownership kept) {
  runend::NoteAtEnd("restamp: " + directory + "/" + like.Name + ": " +
                    OwnershipLost(like, kept) + " could not be kept");
}

// What a pass may give its new files, and whether it goes on where it can't.
struct Keeping {
  OwnerChange change = OwnerChange::Refuse;
  fs::OwnershipRights rights;
};

void Rewrite(const fs::FoundEntry& entry, const RecordFileKind& kind,
             const RecordDates& dates, RunTotals& totals, StepCheck check,
             const Keeping& keeping);

// Files rewritten whose new records are not yet proven on stable storage:
// each new file complete and open, its temporary copy open and holding every
// old record, both leased. At the group's end the new files are flushed side
// by side, each by its own fdatasync, then the directory once, and only then
// are the copies erased: on a slow disk the flushes are waited for together
// instead of one after another.
struct Pending {
  PassFailure where;  // its directory, file and copy
  fs::File copy;
  fs::File fresh;
  fs::FileFacts began;
  std::int64_t written = 0;
  fs::FileFacts left;  // the new file as the run left it, once flushed
};

struct Group {
  std::vector<Pending> files;
  std::size_t freed_later = 0;  // erased copies that may await freeing
  PassReport* report = nullptr;  // told of a failure met at the run's end
  JournalWriter* journal = nullptr;  // flushed with the new files
  const RecordFileKind* kind = nullptr;
  // The files the journal named for the group: it is marked finished only
  // when all of them were rewritten, not when a failure or a break ends it
  // early (the failing file's copy stays, and recovery takes it from there).
  std::size_t named = 0;
};
Group group;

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

std::size_t FreedLater(std::size_t room) {
  return fs::ErasedFilesMayBeHeld() ? room : 0;
}

// The disk's room as a group begins with a file of `first` bytes. Copies
// the group before erased may hold their space until the freeing thread
// lets go of them: where the file would not fit, that is waited for and the
// disk asked again. Where it can't be asked, the room is unknown and no
// group ends for it.
DiskRoom RoomForGroup(std::int64_t first) {
  fs::FreeSpace free;
  if (fs::FreeSpaceHere(free) != 0) return DiskRoom();
  if (DiskRoom(free).Fits(first)) return DiskRoom(free);
  fs::AwaitFreedSpace();
  return fs::FreeSpaceHere(free) == 0 ? DiskRoom(free) : DiskRoom();
}

// The files of the group that begins at `first`, decided from the listing
// before its first rename, so that the journal can name them before it
// starts: a group never holds one temporary name twice (without regard to
// case: where the file system ignores it, A.TMP and a.TMP are one name),
// nor more than its bounds, nor more new files than the disk has room for.
// A file that alone does not fit is still tried: the disk may yet take it,
// and if not, the short write stops the run with every record kept.
std::size_t GroupEnd(const std::vector<fs::FoundEntry>& entries, std::size_t first,
                     std::size_t bound) {
  DiskRoom room = RoomForGroup(entries[first].Size);
  std::vector<std::string> temps;
  std::int64_t bytes = 0;
  std::size_t end = first;
  for (; end < entries.size(); ++end) {
    const fs::FoundEntry& entry = entries[end];
    const std::string temp = TempName(entry.Name);
    const bool holds = std::any_of(temps.begin(), temps.end(), [&](const std::string& t) {
      return fs::SameNameAnyCase(t, temp);
    });
    if (end > first && (holds || temps.size() >= bound ||
                        bytes + entry.Size > kGroupBytes || !room.Fits(entry.Size))) {
      break;
    }
    temps.push_back(temp);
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

// Whether a copy of the group's, the file in progress's, outlives its end.
enum class CopyLeft { None, InProgress };

// Proves the group's files on stable storage and erases their copies. On a
// failure, fills `failure` and returns false: that file's copy and every one
// not yet erased stay. The journal marks the group finished only where no
// copy of it is left.
bool FinishGroup(PassFailure& failure, CopyLeft left = CopyLeft::None) {
  std::vector<Pending> files = std::move(group.files);
  group.files.clear();
  runend::SetFinishStep(nullptr);
  std::size_t erased = 0;
  auto fail = [&](std::size_t i, fs::Failure code, Site site) {
    failure = files[i].where;
    failure.Code = code;
    failure.Site = site;
    failure.CopyHoldsRecords = true;
    failure.OtherCopies = static_cast<int>(files.size() - 1 - erased);
    return false;
  };
  if (files.empty()) return true;
  std::vector<fs::File*> fresh;
  fresh.reserve(files.size());
  for (Pending& p : files) fresh.push_back(&p.fresh);
  // The journal's old dates of these files go to stable storage with them:
  // one more descriptor in the group's flush.
  JournalWriter* journal = group.journal;
  fs::File* journal_file = journal != nullptr ? journal->ForGroupFlush() : nullptr;
  if (journal_file != nullptr) fresh.push_back(journal_file);
  std::vector<fs::Failure> synced;
  fs::File::SyncTogether(fresh, synced);
  if (journal_file != nullptr) {
    journal->GroupFlushed(synced.back());
    synced.pop_back();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (synced[i] != 0) return fail(i, synced[i], Site::SyncNewFile);
  }
  std::vector<bool> unopened(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Read before the closes let go of the leases and let waiting opens in.
    // Only a writer breaks the copy's; any open breaks the new file's, and
    // what the run left there is told instead.
    unopened[i] = files[i].copy.LeaseIntact();
    if (fs::Failure code = files[i].fresh.Facts(files[i].left)) {
      return fail(i, code, Site::CloseNewFile);
    }
    if (fs::Failure code = files[i].fresh.Close()) {
      return fail(i, code, Site::CloseNewFile);
    }
    if (fs::Failure code = files[i].copy.Close()) {
      return fail(i, code, Site::CloseTempCopy);
    }
  }
  if (fs::Failure code = fs::SyncWorkingDirectory()) {
    return fail(0, code, Site::SyncDirectory);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Pending& p = files[i];
    // Nothing is erased that another process may have written to.
    fs::Failure code =
        unopened[i] && p.left.Size == p.written
            ? fs::CheckNoOtherWriter(p.where.Temp, p.began, p.where.File, p.left)
            : fs::Failure(fs::code::kSharingViolation);
    if (code == 0) code = fs::Erase(p.where.Temp, group.freed_later);
    if (code != 0) return fail(i, code, Site::EraseTempCopy);
    ++erased;
  }
  if (journal != nullptr && left == CopyLeft::None && files.size() == group.named) {
    journal->EndGroup(*group.kind);
  }
  return true;
}

// The run ends with the failure: no helper thread is left to end with it,
// midway through a call.
void Report(PassReport& report, const PassFailure& failure) {
  fs::EndHelperThreads();
  report.Failed(failure);
}

void FinishOrFail(PassReport& report) {
  PassFailure failure;
  if (!FinishGroup(failure)) Report(report, failure);
}

// A group still open when the run ends (a break between two files) is
// finished first; a failure of it is reported instead.
void FinishOnEnd() {
  FinishOrFail(*group.report);
  fs::EndHelperThreads();
}

// The opened copy is the file listed: not a FIFO or another file put in its
// place since.
fs::Failure IsListedFile(const fs::FileFacts& opened,
                             const fs::FoundEntry& entry) {
  bool same = opened.Regular && opened.Device == entry.Device &&
              opened.Inode == entry.Inode;
  return same ? 0 : fs::code::kAccessDenied;
}

// The new file takes its rights and owner from the copy as opened.
fs::FoundEntry LikeCopy(const fs::FoundEntry& entry, const fs::FileFacts& copy) {
  fs::FoundEntry like = entry;
  like.Mode = copy.Mode;
  like.Owner = copy.Owner;
  like.Group = copy.Group;
  return like;
}

}  // namespace

std::string OwnershipLost(const fs::FoundEntry& like, fs::Ownership kept) {
  std::vector<std::string> lost;
  if (!kept.owner) lost.push_back("owner " + std::to_string(like.Owner));
  if (!kept.group) lost.push_back("group " + std::to_string(like.Group));
  if (!kept.mode) {
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(like.Mode & 07777));
    lost.push_back(std::string("mode ") + bits);
  }
  return fs::JoinedNames(lost);
}

std::string TempName(std::string_view name) {
  auto dot = name.find('.');
  return std::string(name.substr(0, dot == std::string_view::npos ? name.size()
                                                                  : dot + 1)) +
         (dot == std::string_view::npos ? ".TMP" : "TMP");
}

namespace {

// Where the passes go: an empty typed base names the root, as "\HDR" does.
fs::Failure BasePath(const FileBase& base, std::string& path,
                         std::string* problem = nullptr) {
  if (base.Form == fs::PathForm::System) {
    return fs::ResolvePath(base.Path, base.Form, base.Start, path);
  }
  if (fs::Failure failure = fs::ResolvePath(base.Path + "\\HDR", base.Form,
                                                base.Start, path, problem)) {
    return failure;
  }
  path.resize(path.size() - 4);  // "/HDR", in whatever case it was found
  if (path.empty()) path = "/";
  return 0;
}

}  // namespace

std::string SystemPath(const FileBase& base) {
  std::string path;
  return BasePath(base, path) == 0 ? path : "";
}

void PassReport::PassBegins(const RecordFileKind&) {}
void PassReport::FileBegins(const fs::FoundEntry&) {}
void PassReport::FileDone(const fs::FoundEntry&) {}
void PassReport::Failed(const PassFailure& failure) {
  runend::EndRun(failure.Code, runend::SiteOf(failure.Site));
}

void StepCheck::operator()(fs::Failure code, Site site) const {
  if (code == 0) return;
  PassFailure failure = context;
  failure.Code = code;
  failure.Site = site;
  // The files rewritten before this one are finished first. When that
  // fails, its failure is the one reported, this file's copy kept besides.
  PassFailure earlier;
  if (!FinishGroup(earlier,
                   context.CopyHoldsRecords ? CopyLeft::InProgress : CopyLeft::None)) {
    earlier.OtherCopies += context.CopyHoldsRecords ? 1 : 0;
    failure = earlier;
  }
  Report(report, failure);
}

namespace {

// The pass directories as this system names them; empty where one names no
// place.
std::vector<std::string> PassDirectories(const FileBase& base) {
  std::vector<std::string> paths;
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    std::string path;
    if (fs::ResolveSubdirectory(base.Path, base.Form, kind->SubdirectoryName,
                                base.Start, path) != 0) {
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

fs::Failure LockPassDirectories(const FileBase& base, fs::DirectoryLock& lock) {
  // Two locks of one directory would refuse each other.
  if (PassDirectoriesAreOne(base)) return fs::code::kAccessDenied;
  for (const std::string& path : PassDirectories(base)) {
    if (!path.empty() && lock.Take(path) == fs::code::kSharingViolation) {
      return fs::code::kSharingViolation;
    }
  }
  return 0;
}

bool RunInProgress(const FileBase& base) {
  std::vector<std::string> paths = PassDirectories(base);
  paths.push_back(SystemPath(base));
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
    return !path.empty() && fs::DirectoryLock::HeldElsewhere(path);
  });
}

void LockFileBase(const FileBase& base, fs::DirectoryLock& lock,
                  PassReport& report) {
  PassFailure where;
  std::string problem;
  fs::Failure failure = BasePath(base, where.Directory, &problem);
  if (!problem.empty()) runend::NoteAtEnd(problem);
  if (failure == 0) failure = lock.Take(where.Directory);
  if (failure == 0 && PassDirectoriesAreOne(base)) {
    runend::NoteAtEnd("restamp: " + where.Directory + ": " + std::string(kOneDirectory) +
                      "; nothing was changed");
  }
  if (failure == 0) failure = LockPassDirectories(base, lock);
  if (where.Directory.empty()) where.Directory = base.Path;  // it names no place
  StepCheck{report, where}(failure, Site::ChangeToPassDirectory);
}

void RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                      UploadDate date, RunTotals& totals, PassReport& report,
                      const AreaSelection& areas, OwnerChange owner_change,
                      JournalWriter* journal) {
  RunDirectoryPass(kind, base, OneDate(date), totals, report, areas, owner_change, journal);
}

void RunDirectoryPass(const RecordFileKind& kind, const FileBase& base,
                      const DateSource& dates, RunTotals& totals,
                      PassReport& report, const AreaSelection& areas,
                      OwnerChange owner_change, JournalWriter* journal) {
  StepCheck check{report, {}};
  check.context.Directory = SystemPath(base) + "/" + std::string(kind.SubdirectoryName);
  std::string problem;
  const fs::Failure changed = fs::ChangeToSubdirectory(
      base.Path, base.Form, kind.SubdirectoryName, base.Start, &problem);
  if (!problem.empty()) runend::NoteAtEnd(problem);
  check(changed, Site::ChangeToPassDirectory);
  if (journal != nullptr) journal->PassDirectory(kind);
  report.PassBegins(kind);
  std::vector<fs::FoundEntry> entries;
  check(fs::ListRecordFiles(kind.Extension, entries), Site::ListPassDirectory);
  std::erase_if(entries, [&](const fs::FoundEntry& entry) {
    return !areas.Takes(kind, entry.Name);
  });
  const std::size_t room = GroupRoom();
  const std::size_t bound = std::max<std::size_t>(room, 1);
  group.freed_later = FreedLater(room);
  const Keeping keeping{owner_change, fs::OwnershipRights::Here()};
  group.journal = journal;
  group.kind = &kind;
  std::size_t group_end = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::FoundEntry& entry = entries[i];
    report.FileBegins(entry);
    if (i == group_end) {
      FinishOrFail(report);
      // The journal's own inode and blocks come before the group's room.
      if (journal != nullptr) journal->StartRun();
      group_end = GroupEnd(entries, i, bound);
      // On stable storage before the group's first rename.
      if (journal != nullptr) journal->BeginGroup(kind, GroupLine(entries, i, group_end));
      group.named = group_end - i;
    }
    if (entry.Size > 0) ++totals.FilesCounted;
    Rewrite(entry, kind, dates.DatesOf(kind, entry), totals, check, keeping);
    report.FileDone(entry);
  }
  // The copies are named relative to this directory: done before leaving it.
  FinishOrFail(report);
  fs::EndHelperThreads();
}

void RunDirectoryPass(const RecordFileKind& kind, std::string_view base,
                      const std::string& start, UploadDate date,
                      RunTotals& totals) {
  PassReport report;
  RunDirectoryPass(kind, FileBase{std::string(base), fs::PathForm::Typed, start},
                   date, totals, report);
}

void RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                       UploadDate date, RunTotals& totals) {
  PassReport report;
  RewriteRecordFile(entry, kind, date, totals, report);
}

void RewriteRecordFile(const fs::FoundEntry& entry, const RecordFileKind& kind,
                       UploadDate date, RunTotals& totals, PassReport& report) {
  PassFailure where;
  where.Directory = fs::CurrentDirectory();
  group.freed_later = FreedLater(GroupRoom());
  const Keeping keeping{OwnerChange::Refuse, fs::OwnershipRights::Here()};
  group.journal = nullptr;
  group.kind = &kind;
  FinishOrFail(report);
  Rewrite(entry, kind, RecordDates(date), totals, StepCheck{report, where}, keeping);
  FinishOrFail(report);
  fs::EndHelperThreads();
}

namespace {

// Ends the run at the site with 5, for the reason given.
[[noreturn]] void Refuse(StepCheck& check, std::string reason, Site site) {
  check.context.Reason = std::move(reason);
  check(fs::code::kAccessDenied, site);
  std::abort();  // the check never returns on a failure
}

void Rewrite(const fs::FoundEntry& entry, const RecordFileKind& kind,
             const RecordDates& dates, RunTotals& totals, StepCheck check,
             const Keeping& keeping) {
  const std::string temp = TempName(entry.Name);
  check.context.File = entry.Name;
  check.context.Temp = temp;
  check.context.CopyHoldsRecords = false;
  // Refused before it is touched: the board's user would lose the file.
  if (keeping.change == OwnerChange::Refuse) {
    const fs::Ownership can = keeping.rights.Keepable(entry);
    if (!can.All()) Refuse(check, OwnershipLost(entry, can) + " could not be kept",
                           Site::RenameToTemp);
  }
  {
    // Nobody else may have the file open when it takes its temporary name.
    fs::NameGuard guard;
    check(fs::NameGuard::Take(entry.Name, guard), Site::RenameToTemp);
    const fs::Failure renamed = fs::RenameNoReplace(entry.Name, temp);
    check.context.TempStands = renamed == fs::code::kAccessDenied && fs::NameTaken(temp);
    check(renamed, Site::RenameToTemp);
    check.context.TempStands = false;
  }
  check.context.CopyHoldsRecords = true;
  // The copy is opened and known again before the new file exists, so that
  // the new file is made like the copy as it is, not as it was listed.
  fs::File copy;
  check(fs::File::OpenToRead(temp, copy), Site::OpenTempCopy);
  fs::FileFacts began;
  check(copy.Facts(began), Site::OpenTempCopy);
  check(IsListedFile(began, entry), Site::OpenTempCopy);
  // Only a process that opens it for writing breaks it.
  check(copy.TakeReadLease(), Site::OpenTempCopy);
  fs::File fresh;
  const fs::FoundEntry like = LikeCopy(entry, began);
  fs::Ownership kept;
  check(fs::File::Create(entry.Name, like, fresh, &kept), Site::CreateNewFile);
  if (!kept.All()) {
    // Not as foreseen (a network file system's own rules, say): stopped
    // here, the copy keeping every record and every right.
    if (keeping.change == OwnerChange::Refuse) {
      Refuse(check, OwnershipLost(like, kept) + " could not be kept", Site::KeepRights);
    }
    NoteOwnershipLost(check.context.Directory, like, kept);
  }
  // Another process that opens the file by name waits until it is complete.
  check(fresh.TakeWriteLease(), Site::CreateNewFile);
  check(fresh.KeepRightsOf(copy), Site::KeepRights);
  const std::int64_t stamped_before = totals.RecordsStamped;
  // The copy's own length decides, not the listed size: a file that grew
  // since it was listed still has every record copied.
  if (group.journal != nullptr) group.journal->BeginFile();
  if (began.Size % kind.RecordSize != 0) {
    check.context.WholeBytes = began.Size - began.Size % kind.RecordSize;
  }
  StampRecordFile(copy, fresh, kind, dates, totals, check, group.journal);
  check.context.WholeBytes = -1;
  const std::int64_t written =
      (totals.RecordsStamped - stamped_before) * kind.RecordSize;
  if (group.journal != nullptr) group.journal->EndFile(kind, entry.Name, written);
  check(fresh.KeepRemainingFlags(), Site::KeepRights);
  // Its flush, and every step after, wait for the group's end; the device
  // may start on the data meanwhile.
  fresh.StartWriteback();
  group.files.push_back(
      Pending{check.context, std::move(copy), std::move(fresh), began, written, {}});
  group.report = &check.report;
  runend::SetFinishStep(FinishOnEnd);
}

// Copies the records with each buffer's dates put in by `stamp`.
template <typename Stamp>
void CopyStamped(fs::File& source, fs::File& destination, std::size_t size,
                 RunTotals& totals, const StepCheck& check, Stamp stamp) {
  for (;;) {
    bool at_end = false;
    check(source.AtEnd(at_end), Site::EndTest);
    if (at_end) return;
    std::size_t count = 0;
    check(source.ReadRecords(record_buffer, sizeof record_buffer, size, count),
          Site::ReadRecord);
    stamp(count);
    std::size_t written = 0;
    fs::Failure failure =
        destination.WriteRecords(record_buffer, size, count, written);
    // Counted as the new file keeps them, also when the disk filled up.
    totals.RecordsStamped += static_cast<std::int64_t>(written);
    check(failure, Site::WriteRecord);
  }
}

}  // namespace

void StampRecordFile(fs::File& source, fs::File& destination,
                     const RecordFileKind& kind, const RecordDates& dates,
                     RunTotals& totals, const StepCheck& check,
                     JournalWriter* journal) {
  const std::size_t size = kind.RecordSize;
  // The journal takes each buffer as read, its old dates, before it is
  // stamped.
  auto keep = [&](std::size_t count) {
    if (journal != nullptr) journal->Records(record_buffer, count, kind);
  };
  // Chosen once a file, so that a run's one date costs what it always did.
  if (dates.Constant()) {
    // The four bytes of every record's date field, least significant first.
    std::uint8_t date_bytes[4];
    for (int i = 0; i < 4; ++i) {
      date_bytes[i] = static_cast<std::uint8_t>(dates.Date() >> (8 * i));
    }
    CopyStamped(source, destination, size, totals, check, [&](std::size_t count) {
      keep(count);
      for (std::uint8_t* field = record_buffer + kind.DateOffset;
           field < record_buffer + count * size; field += size) {
        std::memcpy(field, date_bytes, sizeof date_bytes);
      }
    });
    return;
  }
  DateCursor cursor(dates);
  CopyStamped(source, destination, size, totals, check, [&](std::size_t count) {
    keep(count);
    cursor.Fill(record_buffer, count, size, kind.DateOffset);
  });
}

}  // namespace stamp
