#include "stamp/recovery.h"

#include <algorithm>
#include <cstring>

#include "fs/erase.h"
#include "fs/name_list.h"
#include "fs/paths.h"
#include "fs/survey.h"
#include "stamp/journal.h"
#include "stamp/judge.h"
#include "stamp/record_reader.h"

namespace stamp {
namespace {

bool InDateField(std::size_t offset, const RecordFileKind& kind) {
  const std::size_t in_record = offset % kind.RecordSize;
  return in_record >= kind.DateOffset && in_record < kind.DateOffset + 4u;
}

// What a file beside its copy may be zeros in place of the copy's bytes: a
// new file's tail a power cut left unwritten.
enum class Zeros { Differ, Allowed };

// Whether every byte of the file, but the date fields, equals the copy's at
// the same place (or, with Zeros::Allowed, is zero): the file is the copy
// rewritten, as far as it got.
// The two buffers a comparison reads into, made once for a recovery's plan.
struct Compared {
  RecordBuffer File;
  RecordBuffer Copy;
};

bool MadeFrom(const fs::Directory& held, const std::string& file, const std::string& copy,
              const RecordFileKind& kind, Compared& buffers, Zeros zeros = Zeros::Differ) {
  RecordReader a(buffers.File), b(buffers.Copy);
  if (a.Open(held, file) != 0 || b.Open(held, copy) != 0) return false;
  for (;;) {
    if (a.Next() != 0 || b.Next() != 0 || a.Size() > b.Size()) return false;
    // The buffer holds whole records of both kinds, so its start is a
    // record's start.
    const std::uint8_t* in_file = a.Data();
    const std::uint8_t* in_copy = b.Data();
    for (std::size_t i = 0; i < a.Size(); ++i) {
      if (in_file[i] != in_copy[i] && !InDateField(i, kind) &&
          (zeros == Zeros::Differ || in_file[i] != 0)) {
        return false;
      }
    }
    if (a.AtEnd()) return true;
  }
}

std::string StemOf(const std::string& copy) { return copy.substr(0, copy.find('.')); }

const fs::DirectoryEntry* Find(const std::vector<fs::DirectoryEntry>& entries,
                               const std::string& name) {
  for (const fs::DirectoryEntry& entry : entries) {
    if (entry.Name == name) return &entry;
  }
  return nullptr;
}

RecoveryStep StepFor(const fs::DirectoryEntry& copy, const RecordFileKind& kind) {
  RecoveryStep step{&kind, copy.Name, "", RecoveryAction::Leave, ""};
  step.CopyInode = copy.Inode;
  step.CopySize = copy.Size;
  return step;
}

void Against(RecoveryStep& step, const fs::DirectoryEntry* file) {
  step.FileSize = file != nullptr ? file->Size : -1;
  step.FileInode = file != nullptr ? file->Inode : 0;
}

// The file a group names for the copy: the same temporary name, inode and
// size. A name alone proves nothing: every run names A.TMP for both A.B.HDR
// and A.C.HDR.
const JournalGroupFile* Named(const JournalGroup& group, const fs::DirectoryEntry& copy) {
  for (const JournalGroupFile& file : group.Files) {
    if (file.Temp == copy.Name && file.Inode == copy.Inode && file.Size == copy.Size) {
      return &file;
    }
  }
  return nullptr;
}

// The journal knows the copy's file: content decides only whether that
// file's rewrite was complete.
RecoveryStep FromJournal(const fs::Directory& held, const fs::DirectoryEntry& copy,
                         const JournalGroupFile& named,
                         const std::vector<fs::DirectoryEntry>& entries,
                         const RecordFileKind& kind, Compared& buffers) {
  RecoveryStep step = StepFor(copy, kind);
  step.FromJournal = true;
  step.File = named.Name;
  const fs::DirectoryEntry* file = Find(entries, named.Name);
  Against(step, file);
  if (file == nullptr) {
    step.Action = RecoveryAction::RenameBack;
  } else if (file->Type != fs::EntryType::Regular) {
    step.Why = named.Name + " is no regular file; move it away, then run restamp --recover again";
  } else if (file->Inode == copy.Inode) {
    // The run's link fallback: one file under both names, never rewritten.
    step.Action = RecoveryAction::EraseCopy;
    step.Why = "was not rewritten, and " + copy.Name + " is another name of it";
  } else if (file->Size > copy.Size) {
    // A rewrite never writes more than its copy holds: what is there now
    // was written since (the board, after the cut), and is not replaced.
    step.Why = named.Name + " holds more than its copy; compare them by hand";
  } else if (file->Size == copy.Size && MadeFrom(held, file->Name, copy.Name, kind, buffers)) {
    step.Action = RecoveryAction::EraseCopy;
    if (!fs::HasRightsOf(held, file->Name, copy.Name)) {
      step.Action = RecoveryAction::PutBack;
      step.Why = "lacks rights of " + copy.Name;
    }
  } else if (MadeFrom(held, file->Name, copy.Name, kind, buffers, Zeros::Allowed)) {
    step.Action = RecoveryAction::PutBack;
  } else {
    // Not the copy rewritten: written since, or no file of this group's.
    step.Why = named.Name + " holds what its copy does not (written since the cut?); "
               "compare them by hand";
  }
  return step;
}

// The empty placeholder a run takes a temporary name with (no rename that
// never replaces, no hard link), its file still under its own name, as
// the journal names it.
bool IsPlaceholder(const fs::DirectoryEntry& copy, const JournalGroup& group,
                   const std::vector<fs::DirectoryEntry>& entries) {
  if (copy.Size != 0) return false;
  for (const JournalGroupFile& named : group.Files) {
    const fs::DirectoryEntry* file = Find(entries, named.Name);
    if (named.Temp == copy.Name && file != nullptr && file->Type == fs::EntryType::Regular &&
        AsBeforeTheRun(named, *file) && copy.Inode != named.Inode) {
      return true;
    }
  }
  return false;
}

// A copy no journal names: only a file that is the copy rewritten in full
// is certain, and the copy then goes; anything else is left, with what to
// do.
RecoveryStep ByContent(const fs::Directory& held, const fs::DirectoryEntry& copy,
                       const std::vector<fs::DirectoryEntry>& entries,
                       const RecordFileKind& kind, fs::NameOrder order, Compared& buffers) {
  RecoveryStep step = StepFor(copy, kind);
  const std::string stem_file = StemOf(copy.Name) + "." + std::string(kind.Extension);
  const std::string by_hand =
      "; compare it with its record file by hand, and put it back or remove it";
  if (copy.Size % kind.RecordSize != 0) {
    step.Why = "not whole records of " + std::string(kind.Extension) +
               " (no copy of this program's?)" + by_hand;
    return step;
  }
  std::vector<std::string> candidates;
  const fs::DirectoryEntry* candidate = nullptr;
  for (const fs::DirectoryEntry& entry : entries) {
    if (entry.Type != fs::EntryType::Regular || !fs::ExtensionIs(entry.Name, kind.Extension) ||
        !order.Same(TempName(entry.Name), copy.Name)) {
      continue;
    }
    candidates.push_back(entry.Name);
    candidate = &entry;
  }
  if (candidates.empty()) {
    step.Why = "no journal names it and no record file uses its name" + by_hand +
               " (" + stem_file + " if it is that file's)";
  } else if (candidates.size() > 1) {
    step.Why = "no journal names it, and " + fs::JoinedNames(candidates) +
               (candidates.size() == 2 ? " both" : " all") + " use its name" + by_hand;
  } else if (copy.Size == 0) {
    step.Why = "empty, and no journal names it: it may be an empty record file's only name" +
               by_hand;
  } else if (candidate->Size == copy.Size &&
             MadeFrom(held, candidate->Name, copy.Name, kind, buffers) &&
             fs::HasRightsOf(held, candidate->Name, copy.Name)) {
    step.File = candidate->Name;
    step.Action = RecoveryAction::EraseCopy;
    Against(step, candidate);
  } else if (candidate->Size < copy.Size &&
             MadeFrom(held, candidate->Name, copy.Name, kind, buffers)) {
    step.Why = "no journal names it, and " + candidate->Name +
               (candidate->Size == 0 ? " is empty" : " holds only its first records") +
               ", which proves nothing" + by_hand;
  } else {
    step.Why = "no journal names it, and it does not match " + candidate->Name + by_hand;
  }
  return step;
}

// A group not marked finished, and where it is in the plan.
struct OpenGroup {
  const JournalGroup* Group;
  std::uint32_t Serial;  // of its run or undo
  int Index;             // in the plan's groups; -1 outside a plan
};

// The unfinished groups of every run and undo whose pass directory of the
// kind is this one, newest first: a later run never hides an earlier one's
// group that a cut left open.
std::vector<OpenGroup> OpenGroupsFor(const JournalContents& journal, const RecordFileKind& kind,
                                     const fs::Identity& here) {
  std::vector<OpenGroup> open;
  for (const JournalRun& run : journal.Runs) {
    if (!SamePassDirectory(run.Directories[&kind == &kIdxKind ? 1 : 0], here)) continue;
    for (auto group = run.Groups.rbegin(); group != run.Groups.rend(); ++group) {
      if (!group->Finished && group->Kind == &kind) open.push_back({&*group, run.Serial, -1});
    }
  }
  return open;
}

RecoveryStep Decide(const fs::Directory& held, const fs::DirectoryEntry& copy,
                    const std::vector<fs::DirectoryEntry>& entries,
                    const RecordFileKind& kind, const std::vector<OpenGroup>& groups,
                    fs::NameOrder order, Compared& buffers) {
  for (const OpenGroup& open : groups) {
    if (const JournalGroupFile* named = Named(*open.Group, copy)) {
      RecoveryStep step = FromJournal(held, copy, *named, entries, kind, buffers);
      step.Group = open.Index;
      return step;
    }
  }
  for (const OpenGroup& open : groups) {
    if (IsPlaceholder(copy, *open.Group, entries)) {
      RecoveryStep step = StepFor(copy, kind);
      step.Action = RecoveryAction::EraseEmptyCopy;
      step.Group = open.Index;
      return step;
    }
  }
  return ByContent(held, copy, entries, kind, order, buffers);
}

// Whether a record file of the kind is rewritten through `temp`, so that a
// run stops at it.
bool SomeFileUses(const std::string& temp, const std::vector<fs::DirectoryEntry>& entries,
                  const RecordFileKind& kind, fs::NameOrder order) {
  for (const fs::DirectoryEntry& entry : entries) {
    if (entry.Type == fs::EntryType::Regular && fs::ExtensionIs(entry.Name, kind.Extension) &&
        order.Same(TempName(entry.Name), temp)) {
      return true;
    }
  }
  return false;
}

// A step's change, then the flush of its directory's entries.
fs::Failure Then(fs::Failure first, const fs::Directory& flushed) {
  return first != 0 ? first : flushed.Sync();
}

std::size_t KindIndex(const RecordFileKind& kind) { return &kind == &kIdxKind ? 1 : 0; }

}  // namespace

bool RecoveryPlan::Holds(RecoveryAction action) const {
  for (const RecoveryStep& step : Steps) {
    if (step.Action == action) return true;
  }
  return false;
}

bool RecoveryPlan::Undecided() const {
  return Holds(RecoveryAction::Leave) || Holds(RecoveryAction::NotACopy);
}

bool Changes(const RecoveryStep& step) {
  return step.Action != RecoveryAction::Leave && step.Action != RecoveryAction::NotACopy;
}

namespace {

// A rewrite complete but whose old dates the run of its group does not
// hold (a cut before the group's flush took them): the copy goes back, so
// that the run stays undoable. Only for a copy a group names: a copy
// matched by content is of no run the journal knows (one without a
// journal, say), whose rewrite is kept.
void KeepUndoable(const std::string& base_directory, RecoveryPlan& plan) {
  const bool any = std::any_of(plan.Steps.begin(), plan.Steps.end(), [](const RecoveryStep& step) {
    return step.Action == RecoveryAction::EraseCopy && step.FromJournal && step.Why.empty() &&
           step.Group >= 0;
  });
  // Every run's files are read only where a step asks about them.
  if (!any) return;
  JournalContents journal;
  if (ReadJournal(base_directory, journal, JournalDetail::Files) != 0) return;
  for (RecoveryStep& step : plan.Steps) {
    if (step.Action != RecoveryAction::EraseCopy || !step.FromJournal || !step.Why.empty() ||
        step.Group < 0) {
      continue;
    }
    const std::uint32_t serial = plan.Groups[static_cast<std::size_t>(step.Group)].Serial;
    const auto run = std::find_if(journal.Runs.begin(), journal.Runs.end(),
                                  [&](const JournalRun& r) { return r.Serial == serial; });
    const bool held =
        run != journal.Runs.end() &&
        std::any_of(run->Files.begin(), run->Files.end(), [&](const JournalFile& f) {
          return f.Kind == step.Kind && f.Name == step.File && !f.Damaged;
        });
    if (held) continue;
    // An undo that judged its files as it rewrote them names each one it
    // kept; without that entry the rewrite may be of a file changed since.
    const RecoveryGroup& open = plan.Groups[static_cast<std::size_t>(step.Group)];
    const bool pending =
        run != journal.Runs.end() &&
        std::any_of(run->Groups.begin(), run->Groups.end(), [&](const JournalGroup& g) {
          return g.Kind == open.Kind && g.Number == open.Number && g.VerdictPending;
        });
    step.Action = RecoveryAction::PutBack;
    step.Why = pending ? "is complete, but the undo's verdict on it is not in the journal"
                       : "is complete, but the journal holds no old dates of it";
  }
}

// What each group of the plan has standing, and what of it is left.
void Settle(RecoveryPlan& plan) {
  for (const RecoveryStep& step : plan.Steps) {
    const bool left = !Changes(step);
    if (step.Group >= 0) {
      RecoveryGroup& group = plan.Groups[static_cast<std::size_t>(step.Group)];
      group.Standing = true;
      group.Unsettled = group.Unsettled || left;
    }
    if (!left) continue;
    // A name a group takes up, left whatever the copy is: that group too
    // waits until it is put right.
    for (RecoveryGroup& group : plan.Groups) {
      if (group.Kind == step.Kind &&
          std::find(group.Temps.begin(), group.Temps.end(), step.Copy) != group.Temps.end()) {
        group.Unsettled = true;
      }
    }
  }
}

// A journal that can't be read is none: the copies are then matched by
// content alone.
JournalContents JournalToDecideFrom(const std::string& path, RecoveryPlan& plan) {
  JournalContents journal;
  if (ReadJournal(path, journal, JournalDetail::GroupsOnly) != 0) {
    plan.JournalUnreadable = journal.Unreadable;
    journal = JournalContents{};
  }
  return journal;
}

// The journal's open groups of this pass directory, each numbered by its
// place in the plan.
void AddOpenGroups(std::vector<OpenGroup>& groups, const RecordFileKind& kind,
                   RecoveryPlan& plan) {
  for (OpenGroup& open : groups) {
    open.Index = static_cast<int>(plan.Groups.size());
    RecoveryGroup group;
    group.Serial = open.Serial;
    group.Kind = &kind;
    group.Number = open.Group->Number;
    for (const JournalGroupFile& file : open.Group->Files) {
      group.Files.push_back(file.Name);
      group.Temps.push_back(file.Temp);
    }
    plan.Groups.push_back(std::move(group));
  }
}

// The open groups and a step for each temporary name of the kind's pass
// directory, held for the plan's steps (the one the lock holds, where
// given); a directory that can't be read is a problem of the plan.
void PlanPassDirectory(const FileBase& base, const RecordFileKind& kind,
                       const JournalContents& journal, const BaseLock* locked,
                       std::unique_ptr<Compared>& buffers, RecoveryPlan& plan) {
  const std::string sub(kind.SubdirectoryName);
  std::vector<fs::DirectoryEntry> entries;
  std::shared_ptr<const fs::Directory>& held = plan.Directories[KindIndex(kind)];
  if (locked != nullptr) held = locked->Held[KindIndex(kind)];
  fs::Failure failure;
  if (held == nullptr) {
    auto opened = std::make_shared<fs::Directory>();
    failure = fs::OpenSubdirectory(base.Path, base.Form, sub, base.Start, base.Drives, *opened);
    held = std::move(opened);
  }
  fs::Identity here;
  if (failure == 0) failure = held->Identify(here);
  if (failure == 0) failure = fs::ListEntries(*held, entries);
  if (failure != 0) {
    held.reset();
    plan.Problems.push_back(sub + ": can't be read: " + fs::FailureReason(failure));
    if (plan.Failure == 0) plan.Failure = failure;
    return;
  }
  std::vector<OpenGroup> groups = OpenGroupsFor(journal, kind, here);
  AddOpenGroups(groups, kind, plan);
  // Names compared as the directory compares them: where it ignores
  // case, cd1.tmp is CD1.HDR's copy.
  const fs::NameOrder order{fs::DirectoryIgnoresCase(*held, entries)};
  for (const fs::DirectoryEntry& entry : entries) {
    if (!order.Same(TempName(entry.Name), entry.Name)) continue;
    if (entry.Type == fs::EntryType::Regular) {
      if (!buffers) buffers.reset(new Compared);
      plan.Steps.push_back(Decide(*held, entry, entries, kind, groups, order, *buffers));
    } else if (SomeFileUses(entry.Name, entries, kind, order)) {
      plan.Steps.push_back(
          {&kind, entry.Name, "", RecoveryAction::NotACopy, NoCopyWords(entry.Type)});
    }
  }
}

}  // namespace

bool AsBeforeTheRun(const JournalGroupFile& named, const fs::DirectoryEntry& now) {
  return now.Type == fs::EntryType::Regular && now.Inode == named.Inode &&
         now.Size == named.Size;
}

bool SamePassDirectory(const JournalDirectory& named, const fs::Identity& here) {
  return named.Known && named.Id.Inode == here.Inode;
}

RecoveryPlan PlanRecovery(const FileBase& base, UseJournal use_journal, const BaseLock* locked) {
  RecoveryPlan plan;
  // A base that is missing or no directory is named itself.
  const std::string path = SystemPath(base);
  fs::Directory opened;
  if (fs::Failure failure = path.empty() ? fs::Failure() : fs::Directory::Open(path, opened)) {
    plan.Problems.push_back(base.Path + ": " + fs::FailureReason(failure));
    plan.Failure = failure;
    return plan;
  }
  // Made at the first copy, for every comparison of the plan.
  std::unique_ptr<Compared> buffers;
  // Each copy would be matched against both kinds' files: nothing is planned.
  if (PassDirectoriesAreOne(base)) {
    plan.Problems.push_back("IDX: " + std::string(kOneDirectory));
    plan.Failure = fs::code::kAccessDenied;
    return plan;
  }
  const bool journaled = use_journal == UseJournal::Yes && !path.empty();
  const JournalContents journal = journaled ? JournalToDecideFrom(path, plan) : JournalContents{};
  for (const RecordFileKind* kind : kRecordFileKinds) {
    PlanPassDirectory(base, *kind, journal, locked, buffers, plan);
  }
  if (journaled) KeepUndoable(path, plan);
  Settle(plan);
  return plan;
}

namespace {

bool RegularInBase(const std::string& path, std::string_view name) {
  fs::Directory base;
  fs::DirectoryEntry entry;
  return !path.empty() && fs::Directory::Open(path, base) == 0 &&
         fs::LookAt(base, std::string(name), entry) == 0 && entry.Type == fs::EntryType::Regular;
}

}  // namespace

// The rewrite renames its new file over the journal, so a leftover is only
// a spare while the journal stands beside it; alone, it may be the only
// copy of the old dates.
bool TrimLeftoverStands(const FileBase& base) {
  const std::string path = SystemPath(base);
  return RegularInBase(path, kTrimLeftoverName) && RegularInBase(path, kJournalName);
}

bool LoneTrimLeftoverStands(const FileBase& base) {
  const std::string path = SystemPath(base);
  return RegularInBase(path, kTrimLeftoverName) && !RegularInBase(path, kJournalName);
}

fs::Failure EraseTrimLeftover(const FileBase& base) {
  return fs::EraseOwnFile(JournalPath(SystemPath(base)) + ".NEW");
}

std::vector<StandingCopy> StandingCopies(const FileBase& base) {
  const std::string path = SystemPath(base);
  JournalContents journal;
  if (path.empty() || ReadJournal(path, journal, JournalDetail::GroupsOnly) != 0) return {};
  return StandingCopies(base, journal);
}

std::vector<StandingCopy> StandingCopies(const FileBase& base, const JournalContents& journal) {
  std::vector<StandingCopy> standing;
  for (const RecordFileKind* kind : kRecordFileKinds) {
    std::vector<fs::DirectoryEntry> entries;
    fs::Directory held;
    fs::Identity here;
    if (fs::OpenSubdirectory(base.Path, base.Form, kind->SubdirectoryName, base.Start,
                             base.Drives, held) != 0 ||
        held.Identify(here) != 0 || fs::ListEntries(held, entries) != 0) {
      continue;
    }
    const std::vector<OpenGroup> groups = OpenGroupsFor(journal, *kind, here);
    for (const fs::DirectoryEntry& entry : entries) {
      if (entry.Type != fs::EntryType::Regular || TempName(entry.Name) != entry.Name) continue;
      for (const OpenGroup& open : groups) {
        if (const JournalGroupFile* named = Named(*open.Group, entry)) {
          standing.push_back({kind, entry.Name, named->Name, open.Serial});
          break;
        }
      }
    }
  }
  return standing;
}

namespace {

// The words that change with the tense; the rest of each sentence is one.
struct TenseWords {
  const char* erase;
  const char* rename;
  const char* is;
  const char* holds;
};
constexpr TenseWords kPlannedWords{"erase", "rename", "is", "holds"};
constexpr TenseWords kDoneWords{"erased", "renamed", "was", "held"};

}  // namespace

std::string Describe(const RecoveryStep& step, Tense tense, std::string_view directory) {
  const TenseWords& w = tense == Tense::Planned ? kPlannedWords : kDoneWords;
  const std::string at =
      fs::ShownPath(directory.empty() ? step.Kind->SubdirectoryName : directory, step.Copy) +
      ": ";
  switch (step.Action) {
    case RecoveryAction::EraseCopy:
      if (!step.Why.empty()) return at + step.File + " " + step.Why + "; " + w.erase + " " + step.Copy;
      return at + "the rewrite of " + step.File + " was complete; " + w.erase + " " + step.Copy;
    case RecoveryAction::PutBack:
      return at + step.File + (step.Why.empty() ? " was cut short" : " " + step.Why) + "; " +
             w.rename + " " + step.Copy + " over it";
    case RecoveryAction::RenameBack:
      return at + "the copy of " + step.File + ", which " + w.is + " missing; " + w.rename +
             " it to " + step.File;
    case RecoveryAction::EraseEmptyCopy:
      return at + "empty, it " + w.holds + " no record; " + w.erase + " it";
    case RecoveryAction::Leave:
      return at + "left as it is: " + step.Why;
    case RecoveryAction::NotACopy:
      return at + step.Why;
  }
  return at;
}

std::string DescribeClosed(const RecoveryGroup& group, bool done) {
  return std::string(group.Kind->SubdirectoryName) + ": nothing of the group of " +
         fs::JoinedNames(group.Files) + " is left; " + (done ? "marked" : "mark") +
         " it finished";
}

namespace {

// The facts the step relied on, found again: the copy and the file as they
// were when it was planned.
bool StillAsPlanned(const fs::Directory& held, const RecoveryStep& step) {
  fs::DirectoryEntry copy, file;
  if (fs::LookAt(held, step.Copy, copy) != 0 || copy.Type != fs::EntryType::Regular ||
      copy.Inode != step.CopyInode || copy.Size != step.CopySize) {
    return false;
  }
  if (step.File.empty()) return true;
  const bool there = fs::LookAt(held, step.File, file) == 0;
  if (step.FileSize < 0) return !there;
  return there && file.Type == fs::EntryType::Regular && file.Inode == step.FileInode &&
         file.Size == step.FileSize;
}

}  // namespace

fs::Failure CarryOut(const RecoveryPlan& plan, const RecoveryStep& step) {
  if (!Changes(step)) return 0;
  // A step is planned only in a directory the plan holds.
  const fs::Directory& held = *plan.Directories[KindIndex(*step.Kind)];
  if (!StillAsPlanned(held, step)) return fs::code::kSharingViolation;
  switch (step.Action) {
    case RecoveryAction::EraseCopy: {
      // The rewritten file, and its name, must be on stable storage before
      // its copy goes.
      fs::ReadStream file;
      fs::Failure failure = file.Open(held, step.File);
      if (failure == 0) failure = file.Sync();
      failure = Then(failure, held);
      if (failure == 0) failure = fs::Erase(held, step.Copy);
      return Then(failure, held);
    }
    case RecoveryAction::PutBack:
      // One rename: at no moment is neither name the records'.
      return Then(fs::RenameOver(held, step.Copy, step.File), held);
    case RecoveryAction::RenameBack:
      return Then(fs::RenameNoReplace(held, step.Copy, step.File), held);
    case RecoveryAction::EraseEmptyCopy:
      return Then(fs::Erase(held, step.Copy), held);
    case RecoveryAction::Leave:
    case RecoveryAction::NotACopy:
      return 0;
  }
  return 0;
}

fs::Failure FinishRecovery(const FileBase& base, const RecoveryPlan& plan,
                           runend::Notes& notes) {
  const bool any = std::any_of(plan.Groups.begin(), plan.Groups.end(),
                               [](const RecoveryGroup& group) { return !group.Unsettled; });
  if (!any) return 0;
  JournalWriter journal(notes);
  fs::Failure failure = journal.OpenForMarks(SystemPath(base));
  for (const RecoveryGroup& group : plan.Groups) {
    if (failure != 0) break;
    if (!group.Unsettled) failure = journal.MarkGroupFinished(group.Serial, *group.Kind, group.Number);
  }
  return failure;
}

}  // namespace stamp
