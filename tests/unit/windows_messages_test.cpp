// The command line and the failure report as the Windows build words them:
// paths with '\', and the commands of a Windows console.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/failure_note.h"
#include "fs/errors.h"

namespace app {
namespace {

TEST(WindowsFailureNote, NamesTheFileWithBackslashesAndWindowsCommands) {
  stamp::PassFailure failure;
  failure.Code = fs::code::kShortRead;
  failure.Site = stamp::Site::ReadRecord;
  failure.Directory = "Z:\\tmp\\my base\\HDR";
  failure.File = "B.HDR";
  failure.Temp = "B.TMP";
  failure.CopyHoldsRecords = true;
  failure.WholeBytes = 388;
  const std::string note = FailureNote(failure, "Z:\\tmp\\my base");
  EXPECT_TRUE(note.starts_with("restamp: Z:\\tmp\\my base\\HDR\\B.HDR: ")) << note;
  EXPECT_TRUE(note.ends_with("; restamp --recover \"Z:\\tmp\\my base\" puts them back; to keep "
                             "its whole records, cut B.HDR to 388 bytes after that "
                             "(fsutil file seteof \"Z:\\tmp\\my base\\HDR\\B.HDR\" 388)"))
      << note;
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// A path given as an area is refused as one, in either separator, as Linux
// refuses "HDR/CD2"; on Linux '\' is a character of a name.
TEST(WindowsCommandLine, AnAreaWithABackslashIsAPathNotAName) {
  std::string args[] = {"restamp", "-d", "1994-01-02", "FB", "HDR\\CD2"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                  args[4].data(), nullptr};
  const CommandLine line = ParseCommandLine(5, argv);
  EXPECT_EQ(line.mode, Mode::Usage);
  EXPECT_EQ(line.error, "restamp: the area 'HDR\\CD2' is no name (an area is a file's name "
                        "without its extension, never a path); see restamp --help");
}

}  // namespace
}  // namespace app
