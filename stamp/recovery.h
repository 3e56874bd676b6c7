// Putting a file base back after a run that was cut short (a failure, a
// kill, a power cut). A temporary copy's file is taken from the journal:
// the open group of the last run names each of its files with the copy's
// inode and size, and content then decides only whether that file's rewrite
// was complete (the copy is erased) or not (the copy is put back by one
// rename over it, or renamed back where the file is missing). A copy no
// journal names is matched by content, and left as it is, with the reason
// and what to do, wherever that is not certain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/errors.h"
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
};

struct RecoveryPlan {
  std::vector<RecoveryStep> Steps;
  // A directory that could not be entered or read; nothing is planned there.
  std::vector<std::string> Problems;
  fs::Failure Failure = 0;  // the first such problem's code
  // The journal's open group the copies came from, to be marked finished
  // once every step is carried out.
  bool OpenGroup = false;
  std::uint32_t Serial = 0;
  const RecordFileKind* GroupKind = nullptr;
  std::uint32_t GroupNumber = 0;
  bool Holds(RecoveryAction action) const;
  bool Undecided() const;       // some temporary name is left as it is
};

// Whether carrying the step out changes anything on disk.
bool Changes(const RecoveryStep& step);

enum class UseJournal { Yes, No };

// Finds every temporary copy (a regular file whose name is its own TempName)
// in both directories and decides its step, from the journal where it names
// the copy; a record file's temporary name taken by anything else is a
// NotACopy step. Changes nothing.
RecoveryPlan PlanRecovery(const FileBase& base, UseJournal journal = UseJournal::Yes);

enum class Tense { Planned, Done };
// The step in words, as planned: "HDR/A.TMP: the rewrite of A.HDR was
// complete; erase A.TMP"; or once carried out, in the past tense: "...;
// erased A.TMP". A step left or not a copy reads the same in both.
std::string Describe(const RecoveryStep& step, Tense tense);

// Carries the step out in the base's directory of its kind, each rename and
// erase followed by a flush of the directory (and a complete file flushed
// before its copy goes), once the facts it relied on are found again (else
// 32, nothing done). 0, or the failing step's code; on a failure the
// records are still all on disk.
fs::Failure CarryOut(const FileBase& base, const RecoveryStep& step);

// Once every step is carried out: the journal's open group marked finished,
// so that no later recovery takes a copy from it. 0, or the failure to write
// the mark (nothing to undo: the next recovery finds nothing of it).
fs::Failure FinishRecovery(const FileBase& base, const RecoveryPlan& plan);

}  // namespace stamp
