// The failure report as the Windows build words it: paths with '\', and the
// commands of a Windows console.
#include <gtest/gtest.h>

#include "app/failure_note.h"
#include "fs/errors.h"

namespace app {
namespace {

TEST(WindowsFailureNote, NamesTheFileWithBackslashesAndWindowsCommands) {
  stamp::PassFailure failure;
  failure.Code = fs::code::kShortRead;
  failure.Site = runend::Site::ReadRecord;
  failure.Directory = "Z:\\tmp\\my base\\HDR";
  failure.File = "B.HDR";
  failure.Temp = "B.TMP";
  failure.CopyHoldsRecords = true;
  failure.WholeBytes = 388;
  const std::string note = FailureNote(failure, "Z:\\tmp\\my base");
  EXPECT_TRUE(note.starts_with("restamp: Z:\\tmp\\my base\\HDR\\B.HDR: ")) << note;
  EXPECT_TRUE(note.ends_with("; restamp --recover \"Z:\\tmp\\my base\" puts them back; to keep "
                             "its whole records, cut B.HDR to 388 bytes after that "
                             "(fsutil file seteof B.HDR 388)"))
      << note;
}

}  // namespace
}  // namespace app
