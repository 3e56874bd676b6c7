// Putting a file base back after a run that was cut short (a failure, a
// kill, a power cut). A temporary copy's file is taken from the journal:
// each group no recovery or run has marked finished, of any run or undo,
// names each of its files with the copy's inode and size, and content then
// decides only whether that file's rewrite was complete (the copy is
// erased) or not (the copy is put back by one rename over it, or renamed
// back where the file is missing). A copy no journal names is matched by
// content, and left as it is, with the reason and what to do, wherever that
// is not certain.
//
// What holds, and where it is kept:
//  - No later change hides an earlier unfinished group: a copy belongs to
//    the newest unfinished group that names its temporary name, inode and
//    size, whichever run that is (PlanRecovery).
//  - The command line changes nothing while a copy such a group names
//    stands (StandingCopies, asked before any change by every changing
//    mode; the dialogue names them after its screens).
//  - A group is finished only when nothing of it is left: none of its
//    copies stands and no file it names was left or found no copy
//    (FinishRecovery). A group put right by hand is closed by the next
//    recovery, so that it blocks nothing.
//  - Every message says what is on disk: a copy put back is one whose file
//    holds nothing the copy does not (PlanRecovery).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/directory.h"
#include "fs/errors.h"
#include "fs/paths.h"
#include "fs/survey.h"
#include "stamp/journal.h"
#include "stamp/pass.h"

namespace stamp {

enum class RecoveryAction {
  EraseCopy,       // the file beside it is complete: the copy goes
  PutBack,         // the file is cut short, or lacks a right of the copy:
                   // the copy is renamed over it
  RenameBack,      // its file is missing: the copy takes its name
  EraseEmptyCopy,  // the copy holds no record
  Leave,           // can't be decided; `Why` says why
  NotACopy,        // a record file's temporary name taken by no regular
                   // file, left for the operator to remove; `Why` says what
};

struct RecoveryStep {
  const RecordFileKind* Kind = nullptr;
  std::string Copy;  // "A.TMP"
  std::string File;  // the record file it goes back to, or its match
  RecoveryAction Action = RecoveryAction::Leave;
  std::string Why;   // for Leave; for PutBack, when not cut short
  // What the plan relied on, checked again before the step: the copy's
  // inode and size, and the file's (FileSize -1: missing).
  std::uint64_t CopyInode = 0;
  std::int64_t CopySize = 0;
  std::uint64_t FileInode = 0;
  std::int64_t FileSize = -1;
  bool FromJournal = false;  // the journal named the copy's file
  // The plan's group that names the copy, or -1.
  int Group = -1;
};

// A group of the journal no one marked finished, whose pass directory is
// this base's.
struct RecoveryGroup {
  std::uint32_t Serial = 0;  // of its run or undo
  const RecordFileKind* Kind = nullptr;
  std::uint32_t Number = 0;
  std::vector<std::string> Files;  // the record files it names
  std::vector<std::string> Temps;  // and their temporary names
  bool Standing = false;   // a copy it names is a step of the plan
  bool Unsettled = false;  // a name it takes up is left, or is no copy
};

struct RecoveryPlan {
  std::vector<RecoveryStep> Steps;
  // A directory that could not be entered or read; nothing is planned there.
  std::vector<std::string> Problems;
  fs::Failure Failure = 0;  // the first such problem's code
  // Why the journal could not be read, when it could not: the copies are
  // then matched by content alone.
  std::string JournalUnreadable;
  // Every unfinished group of the journal, newest first: each one is
  // marked finished once nothing of it is left.
  std::vector<RecoveryGroup> Groups;
  // HDR and IDX, each opened once and held for the plan and its steps;
  // empty where one could not be read.
  std::shared_ptr<const fs::Directory> Directories[2];
  bool Holds(RecoveryAction action) const;
  bool Undecided() const;       // some temporary name is left as it is
};

// A group with nothing of it on disk, in words: "HDR: nothing of the group
// of A.HDR, B.HDR is left; mark it finished" (or "marked" once done).
std::string DescribeClosed(const RecoveryGroup& group, bool done);

// Whether carrying the step out changes anything on disk.
bool Changes(const RecoveryStep& step);

enum class UseJournal { Yes, No };

// Finds every temporary copy (a regular file whose name is its own TempName)
// in both directories and decides its step, from the journal where it names
// the copy; a record file's temporary name taken by anything else is a
// NotACopy step. Changes nothing. With `locked`, the pass directories its
// lock holds are the ones planned.
RecoveryPlan PlanRecovery(const FileBase& base, UseJournal journal = UseJournal::Yes,
                          const BaseLock* locked = nullptr);

enum class Tense { Planned, Done };
// The step in words, as planned: "HDR/A.TMP: the rewrite of A.HDR was
// complete; erase A.TMP"; or once carried out, in the past tense: "...;
// erased A.TMP". A step left or not a copy reads the same in both. The
// copy's directory is named `directory` where one is given.
std::string Describe(const RecoveryStep& step, Tense tense,
                     std::string_view directory = {});

// Carries the step out in the plan's directory of its kind, each rename
// and erase followed by a flush of the directory (and a complete file
// flushed before its copy goes), once the facts it relied on are found
// again (else 32, nothing done). 0, or the failing step's code; on a
// failure the records are still all on disk.
fs::Failure CarryOut(const RecoveryPlan& plan, const RecoveryStep& step);

// Once every step is carried out: each group of the plan of which nothing
// is left marked finished, so that no later recovery takes a copy from it
// and nothing waits for it; a group with a step left stays open. 0, or the
// failure to write the mark (nothing is lost: the next recovery closes it),
// whose line for the run's end goes to `notes`.
fs::Failure FinishRecovery(const FileBase& base, const RecoveryPlan& plan,
                           runend::Notes& notes);

// Whether the group's file, as found now, is the one the group names: the
// same inode and size. A rename keeps the inode, so such a file was never
// rewritten by that run, or was put back by recovery: it holds its dates
// from before the run.
bool AsBeforeTheRun(const JournalGroupFile& named, const fs::DirectoryEntry& now);

// Whether the journal's directory of a kind is the one found now. The name
// below the base (the kind's) and the inode say it; the device number is
// not asked, since the same file system mounted again may get another.
bool SamePassDirectory(const JournalDirectory& named, const fs::Identity& here);

// RESTAMP.JNL.NEW, where a cut in the journal's trim left it: the trim
// writes it whole beside the journal and renames it over it, so the journal
// beside it is whole and it is nothing but a leftover. Whether one stands,
// a regular file beside a regular journal (anything else is no file of
// this program's).
bool TrimLeftoverStands(const FileBase& base);
// Whether one stands with no journal beside it: then it may hold the only
// old dates, and is never erased.
bool LoneTrimLeftoverStands(const FileBase& base);
// Erases it; 0, or the failure.
fs::Failure EraseTrimLeftover(const FileBase& base);
inline constexpr std::string_view kTrimLeftoverName = "RESTAMP.JNL.NEW";

// A copy that a group not marked finished names, standing in its pass
// directory: the only place its file's records may be.
struct StandingCopy {
  const RecordFileKind* Kind = nullptr;
  std::string Copy;  // "A.TMP"
  std::string File;  // the record file it is the copy of
  std::uint32_t Serial = 0;  // the run that made it
};

// Every such copy of the base, from the journal's names, inodes and sizes
// alone (no content is read); none where the journal or a directory can't
// be read. Changes nothing.
std::vector<StandingCopy> StandingCopies(const FileBase& base);
// The same from a journal already read.
std::vector<StandingCopy> StandingCopies(const FileBase& base, const JournalContents& journal);

}  // namespace stamp
