// Putting a file base back after a run that was cut short (a failure, a
// kill, a power cut), decided from what is on disk alone. Every temporary
// copy in HDR and IDX is matched, by content, to the record file it was made
// from, then erased (the rewrite was complete) or renamed back; what can't be
// decided is left as it is, with the reason.
#pragma once

#include <string>
#include <vector>

#include "fs/errors.h"
#include "stamp/pass.h"

namespace stamp {

enum class RecoveryAction {
  EraseCopy,       // the file beside it is complete: the copy goes
  PutBack,         // the file is shorter, or lacks a right of the copy: it
                   // goes, the copy takes its name
  RenameBack,      // no file of its name: the copy becomes STEM.EXT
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
};

struct RecoveryPlan {
  std::vector<RecoveryStep> Steps;
  // A directory that could not be entered or read; nothing is planned there.
  std::vector<std::string> Problems;
  fs::FailureCode Failure = 0;  // the first such problem's code
  bool Holds(RecoveryAction action) const;
  bool Undecided() const;       // some temporary name is left as it is
};

// Whether carrying the step out changes anything on disk.
bool Changes(const RecoveryStep& step);

// Finds every temporary copy (a regular file whose name is its own TempName)
// in both directories and decides its step; a record file's temporary name
// taken by anything else is a NotACopy step. Changes nothing.
RecoveryPlan PlanRecovery(const FileBase& base);

// The step in words: "HDR/A.TMP: the rewrite of A.HDR was complete; erase
// A.TMP".
std::string DescribeStep(const RecoveryStep& step);
// The step once carried out, in the past tense: "HDR/A.TMP: the rewrite of
// A.HDR was complete; erased A.TMP".
std::string DescribeDone(const RecoveryStep& step);

// Carries the step out in the base's directory of its kind, each rename and
// erase followed by a flush of the directory (and a complete file flushed
// before its copy goes). 0, or the failing step's code; on a failure the
// records are still all on disk.
fs::FailureCode CarryOut(const FileBase& base, const RecoveryStep& step);

}  // namespace stamp
