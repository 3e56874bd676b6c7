// The whole program on a pseudo-terminal: the exit status of every way the
// run ends, and where the failure report goes.
#include <csignal>

#include <gtest/gtest.h>

#include "launching.h"
#include "seeding.h"
#include "terminal_harness.h"

namespace failure_test {
namespace {

using restamp_test::ExitedWith;
using restamp_test::ExitStatus;
using restamp_test::ReadFileBytes;
using restamp_test::TerminalHarness;

const std::vector<SeedFile> kFiles = {
    {"HDR/A.HDR", 3}, {"HDR/B.HDR", 2}, {"IDX/A.IDX", 3}, {"IDX/B.IDX", 2},
};

// Every answer at once: keys typed ahead wait for the program.
std::string Answers(const fsys::path& base, const std::string& month = "01",
                    const std::string& day = "02",
                    const std::string& year = "1994",
                    const std::string& confirm = "y") {
  return "y" + base.string() + "\r" + month + "\r" + day + "\r" + year + "\r" +
         confirm;
}

class TerminalTest : public ::testing::Test {
 protected:
  void Seed(const std::vector<SeedFile>& files = kFiles) {
    originals_ = SeedBase(base_, files);
  }
  // Standard output goes to a file unless told otherwise.
  restamp_test::RunOptions Options(std::vector<std::string> before = {}) {
    restamp_test::RunOptions options;
    options.argv = std::move(before);
    options.argv.push_back(ProgramPath());
    options.working_directory = dir_.Path().string();
    options.stdout_path = out_.string();
    return options;
  }
  ExitStatus RunWith(const std::string& keys, TerminalHarness& terminal) {
    terminal.Type(keys);
    auto status = terminal.WaitExit();
    EXPECT_TRUE(status) << "the program did not end\n" << Dump(terminal);
    return status.value_or(ExitStatus{});
  }

  TempDir dir_;
  fsys::path base_ = dir_.Path() / "FB";
  fsys::path out_ = dir_.Path() / "stdout";
  Contents originals_;
};

// Every controlled end: status 0, no report, nothing on disk changed.
TEST_F(TerminalTest, ControlledEndsExitWithZeroAndNoReport) {
  struct End {
    const char* what;
    std::string keys;
    const char* last_text;
  };
  Seed();
  const End ends[] = {
      {"consent refused", "n", "Do you wish to contine? (Y/N) N"},
      {"confirmation refused", Answers(base_, "01", "02", "1994", "n"),
       "Is the above correct? (Y/N) N"},
      {"year of two digits", Answers(base_, "01", "02", "94", ""),
       "The year must be givin as four digits ie: 1994"},
      {"year no number", Answers(base_, "01", "02", "19x4"), "Year Error"},
      {"month no number", Answers(base_, "1x", "02"), "Month Error"},
      {"day no number", Answers(base_, "01", "x"), "Day Error"},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.what);
    TerminalHarness terminal(Options());
    EXPECT_EQ(RunWith(end.keys, terminal), ExitedWith(0));
    EXPECT_GT(terminal.FindRow(end.last_text), 0) << Dump(terminal);
    EXPECT_EQ(ReadFileBytes(out_), "");
    EXPECT_EQ(ReadTree(base_), originals_);
  }
}

TEST_F(TerminalTest, NormalCompletionExitsWithZeroAndNoReport) {
  Seed();
  TerminalHarness terminal(Options());
  EXPECT_EQ(RunWith(Answers(base_), terminal), ExitedWith(0));
  EXPECT_GT(terminal.FindRow("RESTAMP Done!"), 0) << Dump(terminal);
  EXPECT_EQ(ReadFileBytes(out_), "");
  Contents now = ReadTree(base_);
  for (const auto& [path, bytes] : originals_) {
    EXPECT_TRUE(now[path] == Restamped(path, bytes)) << path;
  }
}

TEST_F(TerminalTest, ReportContinuesTheLineOfProgressMarks) {
  // B's last record is partial: two marks, then the read of it fails.
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2, 50}, {"IDX/A.IDX", 1}});
  restamp_test::RunOptions options = Options();
  options.stdout_path.reset();  // the report goes to the terminal
  options.stderr_path = (dir_.Path() / "stderr").string();  // the sentence does not
  TerminalHarness terminal(options);
  EXPECT_EQ(RunWith(Answers(base_), terminal), ExitedWith(100));
  const std::string report = "Runtime error 100 at 0000:0031.";
  int heading = terminal.FindRow("Processing HDR Files....");
  ASSERT_GT(heading, 0) << Dump(terminal);
  const std::string mark = terminal.Cell(heading + 1, 1).text;
  EXPECT_NE(mark, " ");
  EXPECT_EQ(terminal.RowText(heading + 1), mark + mark + report) << Dump(terminal);
  EXPECT_EQ(terminal.Cursor(), (restamp_test::Position{heading + 2, 1}));
  // The report is the last thing written, with no colour or other control
  // of its own (the terminal adds a CR before the LF).
  const std::string& transcript = terminal.Transcript();
  auto at = transcript.rfind("Runtime error");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(transcript.substr(at), report + "\r\r\n");
  EXPECT_EQ(CheckNothingLost(originals_, ReadTree(base_)), "");
}

TEST_F(TerminalTest, RedirectedReportGoesToTheFileAndTheScreenStays) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2, 50}, {"IDX/A.IDX", 1}});
  restamp_test::RunOptions options = Options();
  options.stderr_path = (dir_.Path() / "stderr").string();
  TerminalHarness terminal(options);
  EXPECT_EQ(RunWith(Answers(base_), terminal), ExitedWith(100));
  EXPECT_EQ(ReadFileBytes(out_), "Runtime error 100 at 0000:0031.\r\n");
  EXPECT_EQ(terminal.FindRow("Runtime error"), 0) << Dump(terminal);
  int heading = terminal.FindRow("Processing HDR Files....");
  ASSERT_GT(heading, 0) << Dump(terminal);
  const std::string mark = terminal.Cell(heading + 1, 1).text;
  EXPECT_EQ(terminal.RowText(heading + 1), mark + mark) << Dump(terminal);
  // With no report to end it, the line of marks is ended on the terminal.
  EXPECT_EQ(terminal.Cursor(), (restamp_test::Position{heading + 2, 1}));
}

TEST_F(TerminalTest, FailureExitsWithItsCodeAndReport) {
  Seed({{"IDX/A.IDX", 2}});
  fsys::remove(base_ / "HDR");
  TerminalHarness terminal(Options());
  EXPECT_EQ(RunWith(Answers(base_), terminal), ExitedWith(3));
  EXPECT_EQ(ReadFileBytes(out_), "Runtime error 003 at 0000:0010.\r\n");
  EXPECT_EQ(terminal.FindRow("Processing HDR Files...."), 0) << Dump(terminal);
  EXPECT_EQ(ReadTree(base_), originals_);
}

// Started with standard input and output closed, neither the terminal nor a
// record file may take their place: the report of the partial record must
// not land in a record file.
TEST_F(TerminalTest, ClosedStandardStreamsTakeInNoRecordFile) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 2, 50}, {"IDX/A.IDX", 1}});
  restamp_test::RunOptions options =
      Options({LaunchPath(), "--close=0", "--close=1"});
  options.stdout_path.reset();
  TerminalHarness terminal(options);
  EXPECT_EQ(RunWith(Answers(base_), terminal), ExitedWith(100));
  Contents now = ReadTree(base_);
  EXPECT_EQ(StateOf(originals_, now, "HDR/B.HDR"),
            FileState::Make(FileState::InProgress, 2 * 194));
  EXPECT_EQ(CheckNothingLost(originals_, now), "");
}

// The program must ignore SIGXFSZ itself: the size limit is a short write.
TEST_F(TerminalTest, FileSizeLimitIsAShortWriteNotASignal) {
  Seed({{"HDR/A.HDR", 3}, {"HDR/B.HDR", 5}, {"IDX/A.IDX", 1}});
  TerminalHarness terminal(
      Options({LaunchPath(), "--file-size=" + std::to_string(3 * 194 + 100)}));
  EXPECT_EQ(RunWith(Answers(base_), terminal), ExitedWith(101));
  EXPECT_EQ(ReadFileBytes(out_), "Runtime error 101 at 0000:0032.\r\n");
  Contents now = ReadTree(base_);
  EXPECT_EQ(StateOf(originals_, now, "HDR/B.HDR"),
            FileState::Make(FileState::InProgress, 3 * 194));
  EXPECT_EQ(CheckNothingLost(originals_, now), "");
}

// And SIGPIPE: a report that nobody reads leaves the status as it is.
TEST_F(TerminalTest, ClosedPipeOnStandardOutputLeavesTheStatus) {
  Seed({{"IDX/A.IDX", 2}});
  fsys::remove(base_ / "HDR");
  restamp_test::RunOptions options = Options({LaunchPath(), "--broken-pipe"});
  options.stdout_path.reset();
  TerminalHarness terminal(options);
  EXPECT_EQ(RunWith(Answers(base_), terminal), ExitedWith(3));
}

}  // namespace
}  // namespace failure_test
