#include "stamp/judge.h"

#include <algorithm>
#include <map>

#include "fs/guard.h"
#include "fs/paths.h"
#include "fs/survey.h"
#include "stamp/disk_room.h"
#include "stamp/record_reader.h"

namespace stamp {
namespace {

std::string TypeWords(fs::EntryType type) {
  switch (type) {
    case fs::EntryType::Directory: return "a directory";
    case fs::EntryType::Link: return "a symbolic link";
    default: return "no regular file";
  }
}

void ReadDatesOf(const fs::Directory& held, const JudgedFile& file, const RecordFileKind& kind,
                 std::optional<UploadDate> date, RecordBuffer& buffer, DateSummary& dates) {
  RecordReader reader(buffer);
  if (reader.Open(held, file.Name) != 0) return;
  const std::size_t size = kind.RecordSize;
  while (reader.Next() == 0 && reader.Size() >= size) {
    for (std::size_t at = 0; at + size <= reader.Size(); at += size) {
      const std::uint8_t* field = reader.Data() + at + kind.DateOffset;
      const UploadDate found = ReadDateField(field);
      if (dates.Records == 0 || found < dates.Oldest) dates.Oldest = found;
      if (dates.Records == 0 || found > dates.Newest) dates.Newest = found;
      ++dates.Records;
      if (date && found == *date) ++dates.HoldingDate;
    }
    if (reader.AtEnd()) break;
  }
}

// One of a file's problems, with the check that found it.
void Add(std::vector<Problem>& problems, int check, const std::string& where, std::string what,
         fs::Failure code) {
  problems.push_back({where, std::move(what), code, check});
}

constexpr int kOwnerCheck = 100;

// A file the run would refuse: its new file would not be the board's.
// `option_helps`: --allow-owner-change would let the run rewrite it.
void JudgeOwnership(const fs::DirectoryEntry& entry, const fs::OwnershipRights& rights,
                    const std::string& where, bool option_helps,
                    std::vector<Problem>& problems) {
  fs::FoundEntry like;
  like.Name = entry.Name;
  like.Mode = entry.Mode;
  like.Owner = entry.Owner;
  like.Group = entry.Group;
  const fs::Ownership can = rights.Keepable(like);
  if (can.All()) return;
  problems.push_back({where, OwnershipLost(like, can) + " could not be kept by this run" +
                                 (option_helps ? " (--allow-owner-change gives it to the runner)"
                                               : ""),
                      fs::code::kAccessDenied, kOwnerCheck});
}

// The problems of one record file, in the order its rewrite meets them.
// `shown` is the file as the operator names it, for a command to type.
void JudgeFile(const fs::Directory& held, const JudgedFile& file, const RecordFileKind& kind,
               const std::string& where, const std::string& shown,
               const std::map<std::string, fs::EntryType, fs::NameOrder>& names,
               const DiskRoom& room, std::vector<Problem>& problems) {
  const std::string temp = TempName(file.Name);
  // As the run's hold meets it before the rename: a lease, let go at once.
  bool append_only = false;
  if (fs::LookForWriters(held, file.Name, append_only) == fs::code::kSharingViolation) {
    Add(problems, 1, where, "is open for writing in another process (stop the board first)",
        fs::code::kSharingViolation);
  }
  const auto taken = names.find(temp);
  if (taken != names.end() && taken->second == fs::EntryType::Regular) {
    Add(problems, 2, where,
        "a leftover temporary copy " + taken->first + " stands beside it (restamp --recover)",
        fs::code::kAccessDenied);
  } else if (taken != names.end()) {
    Add(problems, 3, where, "its temporary name " + temp + " is " + NoCopyWords(taken->second),
        fs::code::kAccessDenied);
  }
  if (fs::Failure failure = fs::CanReadAndWrite(held, file.Name)) {
    const std::string command = fs::WritableCommand(shown, failure);
    Add(problems, 4, where,
        fs::NotWritableWords(failure) +
            (command.empty() ? "" : "; " + command + " lets a run rewrite it"),
        failure);
  }
  // Writable, but its rename would fail (EPERM) once earlier groups were
  // rewritten: refused here, as an immutable file is.
  if (append_only) {
    Add(problems, 5, where,
        "is append-only (chattr +a), so it can't be replaced; "
        "chattr -a lifts that",
        fs::code::kAccessDenied);
  }
  // The rule that ends the run's groups: a file that does not fit even
  // in a group of its own would likely fill the disk.
  if (!room.NameFits()) {
    Add(problems, 6, where, "no free inode for the new file", fs::code::kAccessDenied);
  }
  if (!room.BytesFit(file.Size)) {
    // The figure compared with the disk's, then what it is made of.
    const std::int64_t needed = room.Needed(file.Size);
    const std::int64_t margin = room.Free() - room.Usable();
    Add(problems, 7, where,
        "needs " + std::to_string(needed + margin) + " bytes free (" + std::to_string(needed) +
            " for the new file of " + std::to_string(file.Size) +
            " bytes and its journal entries, and a margin of " + std::to_string(margin) +
            "), the disk has " + std::to_string(room.Free()),
        fs::code::kShortWrite);
  }
  if (file.Size % kind.RecordSize != 0) {
    // What keeps every whole record, for the operator to choose.
    const std::int64_t whole = file.Size - file.Size % kind.RecordSize;
    Add(problems, 8, where,
        "ends in a partial record (" + std::to_string(file.Size % kind.RecordSize) +
            " bytes past the last whole one); to keep its whole "
            "records, cut it to " +
            std::to_string(whole) + " bytes (" + fs::CutCommand(shown, whole) + ")",
        fs::code::kShortRead);
  }
}

// The dry run's notes on names: the files that share a temporary name,
// the copies no record file's name leads to, and each file's other names.
// Index lists, not maps of names: a base's worth of them stays small.
void NoteNames(const std::vector<fs::DirectoryEntry>& entries, const RecordFileKind& kind,
               const AreaSelection& areas, const fs::NameOrder& order, JudgedDirectory& dir) {
  const auto taken = [&](const fs::DirectoryEntry& entry) {
    return entry.Type == fs::EntryType::Regular && fs::ExtensionIs(entry.Name, kind.Extension);
  };
  std::vector<std::uint32_t> record_files, linked;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (taken(entries[i])) record_files.push_back(i);
    if (entries[i].Type == fs::EntryType::Regular && entries[i].Links > 1) linked.push_back(i);
  }
  // By temporary name, then listing order: each run of one name is a group.
  std::stable_sort(record_files.begin(), record_files.end(), [&](std::uint32_t a, std::uint32_t b) {
    return order(TempName(entries[a].Name), TempName(entries[b].Name));
  });
  for (std::size_t i = 0; i < record_files.size();) {
    const std::string temp = TempName(entries[record_files[i]].Name);
    std::vector<std::string> group;
    for (; i < record_files.size() && order.Same(TempName(entries[record_files[i]].Name), temp);
         ++i) {
      if (areas.Takes(kind, entries[record_files[i]].Name)) {
        group.push_back(entries[record_files[i]].Name);
      }
    }
    if (group.size() > 1) dir.SharedTemps.push_back(std::move(group));
  }
  for (const fs::DirectoryEntry& entry : entries) {
    if (entry.Type != fs::EntryType::Regular || !order.Same(TempName(entry.Name), entry.Name)) {
      continue;
    }
    const auto at = std::partition_point(
        record_files.begin(), record_files.end(),
        [&](std::uint32_t i) { return order(TempName(entries[i].Name), entry.Name); });
    const bool used =
        at != record_files.end() && order.Same(TempName(entries[*at].Name), entry.Name);
    if (!used) dir.Strays.push_back(entry.Name);
  }
  // A name of the file the run also rewrites, or its temporary name, is
  // none that keeps the old records.
  std::sort(linked.begin(), linked.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].Inode < entries[b].Inode;
  });
  std::size_t at = 0;
  for (JudgedFile& file : dir.Files) {
    while (at < entries.size() && entries[at].Name != file.Name) ++at;
    const fs::DirectoryEntry& entry = entries[at];
    if (entry.Links <= 1) continue;
    auto same = std::partition_point(linked.begin(), linked.end(), [&](std::uint32_t i) {
      return entries[i].Inode < entry.Inode;
    });
    std::uint32_t rewritten = 1;
    for (; same != linked.end() && entries[*same].Inode == entry.Inode; ++same) {
      const fs::DirectoryEntry& other = entries[*same];
      if (&other == &entry) continue;
      if (order.Same(other.Name, TempName(file.Name)) ||
          (taken(other) && areas.Takes(kind, other.Name))) {
        ++rewritten;
      }
    }
    file.OtherNames = entry.Links > rewritten ? entry.Links - rewritten : 0;
  }
}

// Opens the pass directory and lists it; false, with the problem, where
// it can't be. `shown_dir` is the base as typed and the directory's name
// as found.
bool EnterAndList(const FileBase& base, const RecordFileKind& kind, fs::Directory& held,
                  JudgedDirectory& dir, std::string& shown_dir,
                  std::vector<fs::DirectoryEntry>& entries, std::vector<Problem>& problems) {
  const std::string sub(kind.SubdirectoryName);
  dir.Kind = &kind;
  dir.Path = fs::ShownPath(SystemPath(base), sub);
  std::string found;
  if (fs::Failure failure = fs::OpenSubdirectory(base.Path, base.Form, kind.SubdirectoryName,
                                                 base.Start, base.Drives, held, &found)) {
    problems.push_back({sub, "can't be entered: " + fs::FailureReason(failure), failure});
    return false;
  }
  dir.Path = found;  // in whatever case it was found
  const std::size_t last = dir.Path.find_last_of(std::string("/") + fs::ShownSeparator());
  shown_dir = fs::ShownPath(base.Path, last == std::string::npos ? sub : dir.Path.substr(last + 1));
  if (fs::Failure failure = fs::ListEntries(held, entries)) {
    problems.push_back({sub, "can't be listed: " + fs::FailureReason(failure), failure});
    return false;
  }
  dir.Entered = true;
  return true;
}

// The listing's record files of the areas counted, each area they match
// struck from `unmatched`, the other entries of the kind passed over; the
// files kept with `listing`. Only the entries that are a temporary name go
// in `temp_names`.
void TallyListing(const std::vector<fs::DirectoryEntry>& entries, const RecordFileKind& kind,
                  const AreaSelection& areas, bool listing, JudgedDirectory& dir,
                  Judgement& judgement, UnmatchedAreas& unmatched,
                  std::map<std::string, fs::EntryType, fs::NameOrder>& temp_names) {
  const fs::NameOrder order = temp_names.key_comp();
  for (const fs::DirectoryEntry& entry : entries) {
    if (order.Same(TempName(entry.Name), entry.Name)) temp_names[entry.Name] = entry.Type;
    if (!fs::ExtensionIs(entry.Name, kind.Extension)) continue;
    if (!areas.Takes(kind, entry.Name)) continue;
    if (entry.Type != fs::EntryType::Regular) {
      dir.PassedOver.push_back({entry.Name, TypeWords(entry.Type)});
      continue;
    }
    ++dir.Listed;
    unmatched.Strike(kind, entry.Name);
    const std::int64_t records = entry.Size / static_cast<std::int64_t>(kind.RecordSize);
    judgement.Records += records;
    judgement.Files += entry.Size > 0;
    judgement.Bytes += entry.Size;
    if (listing) dir.Files.push_back({entry.Name, entry.Size, records});
  }
}

void JudgeDirectory(const FileBase& base, const RecordFileKind& kind, ReadDates read_dates,
                    std::optional<UploadDate> date, const AreaSelection& areas,
                    OwnerChange owner_change, JudgedDirectory& dir, Judgement& judgement,
                    UnmatchedAreas& unmatched, const Looking& looking,
                    std::int64_t& looked, std::int64_t& found) {
  std::vector<Problem>& problems = judgement.Problems;
  const std::string sub(kind.SubdirectoryName);
  std::string shown_dir;
  std::vector<fs::DirectoryEntry> entries;
  fs::Directory held;
  if (!EnterAndList(base, kind, held, dir, shown_dir, entries, problems)) return;
  const bool listing = read_dates == ReadDates::Yes;
  // Temporary names compared as the directory compares names.
  const fs::NameOrder order{fs::DirectoryIgnoresCase(held, entries)};
  std::map<std::string, fs::EntryType, fs::NameOrder> temp_names(order);
  TallyListing(entries, kind, areas, listing, dir, judgement, unmatched, temp_names);
  if (listing) NoteNames(entries, kind, areas, order, dir);
  if (dir.Listed == 0) return;
  const fs::Failure unreplaceable = fs::CanChangeNames(held);
  if (fs::Failure failure = unreplaceable) {
    problems.push_back({sub, "its files can't be replaced: " +
                                 fs::FailureReason(failure),
                        failure});
  }
  fs::FreeSpace space;
  const DiskRoom room = fs::FreeSpaceOf(held, space) == 0 ? DiskRoom(space) : DiskRoom();
  const fs::OwnershipRights rights = fs::OwnershipRights::Of(held);
  found += dir.Listed;
  const std::unique_ptr<RecordBuffer> buffer = listing ? NewRecordBuffer() : nullptr;
  for (const fs::DirectoryEntry& entry : entries) {
    if (entry.Type != fs::EntryType::Regular || !fs::ExtensionIs(entry.Name, kind.Extension) ||
        !areas.Takes(kind, entry.Name)) {
      continue;
    }
    if (looking) looking(looked, found);
    ++looked;
    const JudgedFile file{entry.Name, entry.Size,
                          entry.Size / static_cast<std::int64_t>(kind.RecordSize)};
    // The file's own problems are judged first: where one would stop the
    // run anyway, the option would not help.
    std::vector<Problem> own;
    JudgeFile(held, file, kind, fs::ShownPath(sub, file.Name),
              fs::ShownPath(shown_dir, file.Name), temp_names, room, own);
    if (owner_change == OwnerChange::Refuse) {
      JudgeOwnership(entry, rights, fs::ShownPath(sub, file.Name),
                     unreplaceable == 0 && own.empty(), problems);
    }
    problems.insert(problems.end(), own.begin(), own.end());
    if (buffer) ReadDatesOf(held, file, kind, date, *buffer, dir.Dates);
  }
}

}  // namespace

// A held lock outranks every problem. Otherwise the first problem decides, which is why the graver
// ones are inserted at the front of the list.
fs::Failure Judgement::Verdict() const {
  if (LockHeld) return fs::code::kSharingViolation;
  return Problems.empty() ? fs::Failure() : Problems.front().Code;
}

namespace {

// Areas that name no record file: a mistake in what was asked, reported
// before what the disk holds, once both directories were listed.
void JudgeAreas(const UnmatchedAreas& unmatched, Judgement& judgement) {
  for (const JudgedDirectory& dir : judgement.Directories) {
    if (!dir.Entered) return;
  }
  std::vector<Problem> problems;
  for (const std::string& area : unmatched.Left()) {
    problems.push_back({"area " + area, "names no record file in HDR or IDX",
                        fs::code::kFileNotFound});
  }
  judgement.Problems.insert(judgement.Problems.begin(), problems.begin(),
                            problems.end());
}

}  // namespace

Judgement JudgeBase(const FileBase& base, ReadDates read_dates,
                    LookForLock look_for_lock, std::optional<UploadDate> date,
                    const AreaSelection& areas, OwnerChange owner_change,
                    const Looking& looking) {
  Judgement judgement;
  // A base that is missing or no directory is named itself, not as two
  // directories that can't be entered.
  std::string path;
  const fs::Failure unfound = FindBase(base, path);
  // A typed base that names no place (a drive the map lacks) is named itself.
  fs::Directory opened;
  const fs::Failure base_failure =
      unfound != 0 && base.Form != fs::PathForm::System ? unfound
      : path.empty()                                    ? fs::Failure()
                                                        : fs::Directory::Open(path, opened);
  if (base_failure != 0) {
    judgement.Problems.push_back({base.Path, fs::FailureReason(base_failure), base_failure});
    for (int i = 0; i < 2; ++i) {
      judgement.Directories[i].Kind = kRecordFileKinds[i];
      judgement.Directories[i].Path =
          fs::ShownPath(path, kRecordFileKinds[i]->SubdirectoryName);
    }
    return judgement;
  }
  judgement.BaseEntered = true;
  std::int64_t looked = 0, found = 0;
  UnmatchedAreas unmatched(areas);
  for (int i = 0; i < 2; ++i) {
    JudgeDirectory(base, *kRecordFileKinds[i], read_dates, date, areas, owner_change,
                   judgement.Directories[i], judgement, unmatched, looking, looked, found);
  }
  JudgeAreas(unmatched, judgement);
  // The run meets it before any file: it stops there, before its locks of
  // the pass directories.
  if (PassDirectoriesAreOne(base)) {
    judgement.Problems.insert(judgement.Problems.begin(),
                              {"IDX", std::string(kOneDirectory), fs::code::kAccessDenied});
  }
  // Looked at last: a run that began meanwhile may have changed what was read.
  judgement.LockHeld = look_for_lock == LookForLock::Yes && RunInProgress(base);
  return judgement;
}

// Meant for types other than Regular, which TypeWords would call "no regular file".
std::string NoCopyWords(fs::EntryType type) {
  const std::string what = type == fs::EntryType::Other ? "a FIFO, a device or a socket"
                                                        : TypeWords(type);
  return what + ", no copy of this program's; remove it by hand";
}

}  // namespace stamp
