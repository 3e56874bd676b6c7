// The failure report's last words: the command that puts the records back
// must work as typed, whatever the base is named.
#include <gtest/gtest.h>

#include <string>

#include "app/command_line.h"
#include "app/failure_note.h"
#include "fs/errors.h"

namespace app {
namespace {

stamp::PassFailure CopyKept() {
  stamp::PassFailure failure;
  failure.Code = fs::code::kShortWrite;
  failure.Site = stamp::Site::WriteRecord;
  failure.Directory = "-B";
  failure.File = "B.HDR";
  failure.Temp = "B.TMP";
  failure.CopyHoldsRecords = true;
  return failure;
}

TEST(FailureNote, ABaseNamedLikeAnOptionIsGivenToRecoveryAfterTheOptionsEnd) {
  const std::string note = FailureNote(CopyKept(), "-B");
  EXPECT_TRUE(note.ends_with("; restamp --recover -- -B puts them back")) << note;
  stamp::PassFailure stands = CopyKept();
  stands.CopyHoldsRecords = false;
  stands.TempStands = true;
  const std::string left = FailureNote(stands, "-B");
  EXPECT_TRUE(left.ends_with("left by a run cut short; restamp --recover -- -B puts it back"))
      << left;
  // What it says is what the command line takes: a recovery of that base.
  std::string args[] = {"restamp", "--recover", "--", "-B"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  const CommandLine line = ParseCommandLine(4, argv);
  EXPECT_EQ(line.mode, Mode::Recover) << line.error;
  EXPECT_EQ(line.base, "-B");
}

TEST(FailureNote, AnOrdinaryBaseIsGivenAsItIs) {
  const std::string note = FailureNote(CopyKept(), "FB");
  EXPECT_TRUE(note.ends_with("; restamp --recover FB puts them back")) << note;
}

}  // namespace
}  // namespace app
