#include "stamp/recovery.h"

#include <algorithm>
#include <cstring>

#include "fs/survey.h"
#include "stamp/journal.h"
#include "stamp/judge.h"

namespace stamp {
namespace {

alignas(4096) std::uint8_t copy_buffer[kRecordBufferSize];
alignas(4096) std::uint8_t file_buffer[kRecordBufferSize];

bool InDateField(std::size_t offset, const RecordFileKind& kind) {
  const std::size_t in_record = offset % kind.RecordSize;
  return in_record >= kind.DateOffset && in_record < kind.DateOffset + 4u;
}

// Whether every byte of the file, but the date fields, equals the copy's at
// the same place: the file is the copy rewritten, as far as it got.
bool MadeFrom(const std::string& file, const std::string& copy,
              const RecordFileKind& kind) {
  fs::ReadStream a, b;
  if (a.Open(file) != 0 || b.Open(copy) != 0) return false;
  for (;;) {
    std::size_t in_file = 0, in_copy = 0;
    if (a.Read(file_buffer, sizeof file_buffer, in_file) != 0 ||
        b.Read(copy_buffer, sizeof copy_buffer, in_copy) != 0 || in_file > in_copy) {
      return false;
    }
    // The buffer holds whole records of both kinds, so its start is a
    // record's start.
    for (std::size_t i = 0; i < in_file; ++i) {
      if (file_buffer[i] != copy_buffer[i] && !InDateField(i, kind)) return false;
    }
    if (in_file < sizeof file_buffer) return true;
  }
}

std::string StemOf(const std::string& copy) { return copy.substr(0, copy.find('.')); }

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

// "it does not match A.HDR", "it matches neither A.B.HDR nor A.C.HDR",
// "it matches none of A, B and C".
std::string NoneMatches(const std::vector<std::string>& names) {
  if (names.size() == 1) return "it does not match " + names.front();
  if (names.size() == 2) return "it matches neither " + names[0] + " nor " + names[1];
  return "it matches none of " + Joined(names);
}

RecoveryStep Decide(const fs::DirectoryEntry& copy,
                    const std::vector<fs::DirectoryEntry>& entries,
                    const RecordFileKind& kind) {
  RecoveryStep step{&kind, copy.Name, "", RecoveryAction::Leave, ""};
  if (copy.Size == 0) {
    step.Action = RecoveryAction::EraseEmptyCopy;
    // An empty file made in its place that lacks the copy's rights (a run
    // cut before it took them): the copy goes back instead.
    for (const fs::DirectoryEntry& entry : entries) {
      if (entry.Type == fs::EntryType::Regular && entry.Size == 0 &&
          fs::ExtensionIs(entry.Name, kind.Extension) && TempName(entry.Name) == copy.Name &&
          !fs::HasRightsOf(entry.Name, copy.Name)) {
        step.File = entry.Name;
        step.Action = RecoveryAction::PutBack;
        step.Why = "lacks rights of " + copy.Name;
        break;
      }
    }
    return step;
  }
  std::vector<std::string> candidates, matches;
  std::vector<const fs::DirectoryEntry*> matched;
  for (const fs::DirectoryEntry& entry : entries) {
    if (entry.Type != fs::EntryType::Regular || !fs::ExtensionIs(entry.Name, kind.Extension) ||
        TempName(entry.Name) != copy.Name) {
      continue;
    }
    candidates.push_back(entry.Name);
    if (entry.Size <= copy.Size && MadeFrom(entry.Name, copy.Name, kind)) {
      matches.push_back(entry.Name);
      matched.push_back(&entry);
    }
  }
  if (candidates.empty()) {
    step.File = StemOf(copy.Name) + "." + std::string(kind.Extension);
    step.Action = RecoveryAction::RenameBack;
  } else if (matches.size() > 1) {
    step.Why = Joined(matches) + (matches.size() == 2 ? " both" : " all") + " match it";
  } else if (matches.empty()) {
    step.Why = NoneMatches(candidates);
  } else {
    step.File = matches.front();
    step.Action = matched.front()->Size == copy.Size ? RecoveryAction::EraseCopy
                                                     : RecoveryAction::PutBack;
    // A rewrite cut before its file took every right of the copy (a flag
    // set once the data is written) is no complete one: the copy goes back.
    if (step.Action == RecoveryAction::EraseCopy && !fs::HasRightsOf(step.File, copy.Name)) {
      step.Action = RecoveryAction::PutBack;
      step.Why = "lacks rights of " + copy.Name;
    }
  }
  return step;
}

// Whether a record file of the kind is rewritten through `temp`, so that a
// run stops at it.
bool SomeFileUses(const std::string& temp, const std::vector<fs::DirectoryEntry>& entries,
                  const RecordFileKind& kind) {
  for (const fs::DirectoryEntry& entry : entries) {
    if (entry.Type == fs::EntryType::Regular && fs::ExtensionIs(entry.Name, kind.Extension) &&
        TempName(entry.Name) == temp) {
      return true;
    }
  }
  return false;
}

fs::FailureCode Then(fs::FailureCode first, fs::FailureCode (*next)()) {
  return first != 0 ? first : next();
}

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

// A rewrite complete but whose old dates the journal's last run does not
// hold (a cut before the group's flush took them): the copy goes back, so
// that the run stays undoable. Without a journal there is no run to undo.
void KeepUndoable(const std::string& base_directory, RecoveryPlan& plan) {
  JournalContents journal;
  if (ReadJournal(base_directory, journal) != 0 || journal.Runs.empty()) return;
  const JournalRun& last = journal.Runs.front();
  for (RecoveryStep& step : plan.Steps) {
    if (step.Action != RecoveryAction::EraseCopy) continue;
    const bool held = std::any_of(last.Files.begin(), last.Files.end(), [&](const JournalFile& f) {
      return f.Kind == step.Kind && f.Name == step.File && !f.Damaged;
    });
    if (held) continue;
    step.Action = RecoveryAction::PutBack;
    step.Why = "is complete, but the journal holds no old dates of it";
  }
}

}  // namespace

RecoveryPlan PlanRecovery(const FileBase& base) {
  RecoveryPlan plan;
  // A base that is missing or no directory is named itself.
  const std::string path = SystemPath(base);
  if (fs::FailureCode failure = path.empty() ? 0 : fs::ChangeDirectory(path)) {
    plan.Problems.push_back(base.Path + ": " + fs::FailureReason(failure));
    plan.Failure = failure;
    return plan;
  }
  // Each copy would be matched against both kinds' files: nothing is planned.
  if (PassDirectoriesAreOne(base)) {
    plan.Problems.push_back("IDX: " + std::string(kOneDirectory));
    plan.Failure = fs::code::kAccessDenied;
    return plan;
  }
  for (const RecordFileKind* kind : {&kHdrKind, &kIdxKind}) {
    const std::string sub(kind->SubdirectoryName);
    std::vector<fs::DirectoryEntry> entries;
    fs::FailureCode failure =
        fs::ChangeToSubdirectory(base.Path, base.Form, sub, base.Start);
    if (failure == 0) failure = fs::ListWorkingDirectory(entries);
    if (failure != 0) {
      plan.Problems.push_back(sub + ": can't be read: " + fs::FailureReason(failure));
      if (plan.Failure == 0) plan.Failure = failure;
      continue;
    }
    for (const fs::DirectoryEntry& entry : entries) {
      if (TempName(entry.Name) != entry.Name) continue;
      if (entry.Type == fs::EntryType::Regular) {
        plan.Steps.push_back(Decide(entry, entries, *kind));
      } else if (SomeFileUses(entry.Name, entries, *kind)) {
        plan.Steps.push_back(
            {kind, entry.Name, "", RecoveryAction::NotACopy, NoCopyWords(entry.Type)});
      }
    }
  }
  if (!path.empty()) KeepUndoable(path, plan);
  return plan;
}

std::string DescribeStep(const RecoveryStep& step) {
  const std::string at = std::string(step.Kind->SubdirectoryName) + "/" + step.Copy + ": ";
  switch (step.Action) {
    case RecoveryAction::EraseCopy:
      return at + "the rewrite of " + step.File + " was complete; erase " + step.Copy;
    case RecoveryAction::PutBack:
      return at + step.File + (step.Why.empty() ? " was cut short" : " " + step.Why) +
             "; erase it, rename " + step.Copy + " to " + step.File;
    case RecoveryAction::RenameBack:
      return at + "no record file of its name; rename it to " + step.File;
    case RecoveryAction::EraseEmptyCopy:
      return at + "empty, it holds no record; erase it";
    case RecoveryAction::Leave:
      return at + "left as it is: " + step.Why;
    case RecoveryAction::NotACopy:
      return at + step.Why;
  }
  return at;
}

std::string DescribeDone(const RecoveryStep& step) {
  const std::string at = std::string(step.Kind->SubdirectoryName) + "/" + step.Copy + ": ";
  switch (step.Action) {
    case RecoveryAction::EraseCopy:
      return at + "the rewrite of " + step.File + " was complete; erased " + step.Copy;
    case RecoveryAction::PutBack:
      return at + step.File + (step.Why.empty() ? " was cut short" : " " + step.Why) +
             "; erased it, renamed " + step.Copy + " to " + step.File;
    case RecoveryAction::RenameBack:
      return at + "no record file of its name; renamed it to " + step.File;
    case RecoveryAction::EraseEmptyCopy:
      return at + "empty, it held no record; erased it";
    case RecoveryAction::Leave:
    case RecoveryAction::NotACopy:
      return DescribeStep(step);
  }
  return at;
}

fs::FailureCode CarryOut(const FileBase& base, const RecoveryStep& step) {
  if (fs::FailureCode failure = fs::ChangeToSubdirectory(
          base.Path, base.Form, step.Kind->SubdirectoryName, base.Start)) {
    return failure;
  }
  switch (step.Action) {
    case RecoveryAction::EraseCopy: {
      // The rewritten file, and its name, must be on stable storage before
      // its copy goes.
      fs::ReadStream file;
      fs::FailureCode failure = file.Open(step.File);
      if (failure == 0) failure = file.Sync();
      failure = Then(failure, fs::SyncWorkingDirectory);
      if (failure == 0) failure = fs::Erase(step.Copy);
      return Then(failure, fs::SyncWorkingDirectory);
    }
    case RecoveryAction::PutBack: {
      fs::FailureCode failure = Then(fs::Erase(step.File), fs::SyncWorkingDirectory);
      if (failure == 0) failure = fs::RenameNoReplace(step.Copy, step.File);
      return Then(failure, fs::SyncWorkingDirectory);
    }
    case RecoveryAction::RenameBack:
      return Then(fs::RenameNoReplace(step.Copy, step.File), fs::SyncWorkingDirectory);
    case RecoveryAction::EraseEmptyCopy:
      return Then(fs::Erase(step.Copy), fs::SyncWorkingDirectory);
    case RecoveryAction::Leave:
    case RecoveryAction::NotACopy:
      return 0;
  }
  return 0;
}

}  // namespace stamp
