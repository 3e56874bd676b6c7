// Recovery's steps in words, as -n lists them and as a recovery reports
// them done: every action in both tenses.
#include <gtest/gtest.h>

#include "stamp/pass.h"
#include "stamp/recovery.h"

namespace {

using stamp::RecoveryAction;
using stamp::Tense;

// The place each line begins with, as the system shows a path.
#ifdef _WIN32
constexpr char kCopyAt[] = "HDR\\A.TMP: ";
#else
// The directory must come from the step's Kind, since Copy and File hold bare names.
constexpr char kCopyAt[] = "HDR/A.TMP: ";
#endif

// Describes each step twice with only the tense changed. The reason may change with the verb:
// RenameBack's "is missing" becomes "was missing", but PutBack's "lacks the copy's group" stays.
TEST(RecoveryWords, EachActionAsPlannedAndAsDone) {
  const struct {
    RecoveryAction action;
    // Empty leaves the reason to Describe, so PutBack says "was cut short"; a text given here
    // replaces that. Leave puts it after "left as it is: ", and NotACopy shows it alone.
    const char* why;
    // Both sentences omit the path, which the checks put in front. Leave and NotACopy change
    // nothing on disk, so theirs are equal.
    const char* planned;
    const char* done;
  } rows[] = {
      {RecoveryAction::EraseCopy, "", "the rewrite of A.HDR was complete; erase A.TMP",
       "the rewrite of A.HDR was complete; erased A.TMP"},
      {RecoveryAction::PutBack, "", "A.HDR was cut short; rename A.TMP over it",
       "A.HDR was cut short; renamed A.TMP over it"},
      {RecoveryAction::PutBack, "lacks the copy's group",
       "A.HDR lacks the copy's group; rename A.TMP over it",
       "A.HDR lacks the copy's group; renamed A.TMP over it"},
      {RecoveryAction::RenameBack, "",
       "the copy of A.HDR, which is missing; rename it to A.HDR",
       "the copy of A.HDR, which was missing; renamed it to A.HDR"},
      {RecoveryAction::EraseEmptyCopy, "", "empty, it holds no record; erase it",
       "empty, it held no record; erased it"},
      {RecoveryAction::Leave, "two files match it", "left as it is: two files match it",
       "left as it is: two files match it"},
      {RecoveryAction::NotACopy, "a directory", "a directory", "a directory"},
  };
  for (const auto& row : rows) {
    stamp::RecoveryStep step;
    step.Kind = &stamp::kHdrKind;
    step.Copy = "A.TMP";
    step.File = "A.HDR";
    step.Action = row.action;
    step.Why = row.why;
    EXPECT_EQ(stamp::Describe(step, Tense::Planned), std::string(kCopyAt) + row.planned);
    EXPECT_EQ(stamp::Describe(step, Tense::Done), std::string(kCopyAt) + row.done);
  }
}

}  // namespace
