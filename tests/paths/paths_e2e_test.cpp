// The whole program on a pseudo-terminal, with bases typed as a board
// names them: copied from DOS in other cases, on a mapped drive letter, in
// the home directory, with trailing blanks, and from a start directory that
// is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "file_base.h"
#include "run_screen.h"
#include "terminal_harness.h"

namespace restamp_test {
namespace {

namespace fsys = std::filesystem;

constexpr std::uint16_t kDateWord = 0x1D9F;  // 1994-12-31

class PathsTest : public ::testing::Test {
 protected:
  // The report's row, the one after the confirmation's.
  static std::string ReportRow(TerminalHarness& terminal) {
    const int row = terminal.FindRow(kConfirm);
    return row == 0 ? "" : terminal.RowText(row + 1);
  }
  // The program's bytes on the terminal after the first `after`, or none.
  static std::string TranscriptAfter(TerminalHarness& terminal,
                                     std::string_view after) {
    const std::string& all = terminal.Transcript();
    const std::size_t at = all.find(after);
    return at == std::string::npos ? "" : all.substr(at + after.size());
  }
  // The lines that follow the report's line.
  static std::string AfterTheReport(TerminalHarness& terminal,
                                    std::string_view report) {
    std::string rest = TranscriptAfter(terminal, report);
    return rest.substr(std::min(rest.find_first_not_of("\r\n"), rest.size()));
  }
  TempDir dir_;
};

// A run that must end with a failure at the change to the HDR directory.
::testing::AssertionResult FailsAtThePassDirectory(ProgramRun& run,
                                                   const std::string& base,
                                                   int code) {
  if (auto answered = run.UpToConfirmation(base, "12", "31", "1994"); !answered) {
    return answered;
  }
  if (auto answered = run.Answer(kConfirm, "y"); !answered) return answered;
  return run.EndsWith(code);
}

TEST_F(PathsTest, ABaseCopiedFromDosWithLowerCaseDirectoriesIsStamped) {
  SampleBase sample(dir_ / "Boards" / "FileBase");
  const fsys::path base = dir_ / "Boards" / "FileBase";
  fsys::rename(base / "HDR", base / "hdr");
  fsys::rename(base / "IDX", base / "idx");
  const std::string typed = dir_.Path().string() + "\\BOARDS\\filebase";
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.CompleteRun(typed, "12", "31", "1994"));
  std::vector<Line> lines =
      DialogueLines("Y", typed, Upper(typed), "12", "31", "1994");
  AddPassAndTotals(lines, SampleBase::kHdrMarks, SampleBase::kIdxMarks,
                   SampleBase::kRecords, SampleBase::kFiles);
  EXPECT_TRUE(ShowsScreen(run.Terminal(), LayOut(lines, 80, 25)));

  ASSERT_TRUE(fsys::is_directory(base / "hdr") && fsys::is_directory(base / "idx"));
  fsys::rename(base / "hdr", base / "HDR");
  fsys::rename(base / "idx", base / "IDX");
  sample.ExpectStamped(kDateWord);
}

// Typed in UTF-8, taken in the board's set, and paired with its small letter.
TEST_F(PathsTest, AnAccentedCapitalFindsTheDirectoryWithItsSmallLetter) {
  SampleBase sample(dir_ / "\u00e4mter");
  const std::string typed = dir_.Path().string() + "\\\u00c4MTER";
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.CompleteRun(typed, "12", "31", "1994"));
  EXPECT_NE(run.Terminal().FindRow(kLookBelow + Upper(typed)), 0)
      << Dump(run.Terminal());
  sample.ExpectStamped(kDateWord);
}

TEST_F(PathsTest, TwoDirectoriesDifferingOnlyInCaseStopWith3AndAreNamed) {
  FileBase files((dir_ / "FileBase").string());
  files.AddRecordFile(kHdrLayout, "A.HDR", 2, 1);
  files.AddRecordFile(kIdxLayout, "A.IDX", 2, 2);
  fsys::rename(dir_ / "FileBase" / "HDR", dir_ / "FileBase" / "Hdr");
  fsys::copy(dir_ / "FileBase" / "Hdr", dir_ / "FileBase" / "hdr",
             fsys::copy_options::recursive);
  const Tree before = SnapshotTree(files.Base());
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(FailsAtThePassDirectory(run, files.Base(), 3));
  TerminalHarness& terminal = run.Terminal();
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0) << Dump(terminal);
  EXPECT_EQ(ReportRow(terminal), "Runtime error 003 at 0000:0010.") << Dump(terminal);
  // After the report, on lines of their own once the terminal is given back:
  // the failed step, then the names.
  EXPECT_EQ(AfterTheReport(terminal, "Runtime error 003 at 0000:0010."),
            "restamp: " + files.Base() +
                ": change to the directory failed: Path not found; no record file "
                "in it was changed\r\nrestamp: " + files.Base() +
                " holds Hdr and hdr but no HDR; which one is meant can't be "
                "told\r\n");
  EXPECT_TRUE(SameTree(before, SnapshotTree(files.Base())));
}

// A map in the test's own configuration directory, with a line it can't
// read; the lines about it come after the run's last output.
struct DriveCase {
  const char* typed;
  int code;
};

class DriveMapTest : public PathsTest,
                     public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveMapTest, ALetterIsTheMappedDirectoryAndAnUnmappedOneIs15) {
  const fsys::path map = dir_ / "config" / "restamp" / "drives";
  fsys::create_directories(map.parent_path());
  WriteFileBytes(map, "# the board's drives\nG: " + (dir_ / "g").string() +
                          "\nthis line is broken\n");
  SampleBase sample((dir_ / "g" / "FILEBASE").string());
  const Tree before = SnapshotTree(sample.files.Base());
  RunOptions options;
  options.working_directory = dir_.Path();
  options.environment = {"XDG_CONFIG_HOME=" + (dir_ / "config").string()};
  ProgramRun run(options);
  const std::string typed = GetParam().typed;

  const std::string complaint = "restamp: " + map.string() +
                                ":3: ignored, not \"G: /directory\": this "
                                "line is broken\r\n";
  TerminalHarness& terminal = run.Terminal();
  if (GetParam().code == 0) {
    ASSERT_TRUE(run.CompleteRun(typed, "12", "31", "1994"));
    EXPECT_NE(terminal.FindRow(kLookBelow + Upper(typed)), 0) << Dump(terminal);
    sample.ExpectStamped(kDateWord);
    // After the closing line and the terminal's modes given back; once.
    EXPECT_TRUE(TranscriptAfter(terminal, kDone).ends_with(complaint))
        << TranscriptAfter(terminal, kDone);
    EXPECT_EQ(terminal.Transcript().find(complaint),
              terminal.Transcript().rfind(complaint));
  } else {
    ASSERT_TRUE(FailsAtThePassDirectory(run, typed, GetParam().code));
    EXPECT_EQ(ReportRow(terminal), "Runtime error 015 at 0000:0010.") << Dump(terminal);
    EXPECT_TRUE(SameTree(before, SnapshotTree(sample.files.Base())));
    EXPECT_EQ(AfterTheReport(terminal, "Runtime error 015 at 0000:0010."),
              "restamp: " + typed + ": change to the directory failed: a drive letter "
              "names no directory here; no record file in it was changed\r\n"
              "restamp: Q: is no drive of the map " + map.string() + "\r\n" + complaint);
  }
}

INSTANTIATE_TEST_SUITE_P(Letters, DriveMapTest,
                         ::testing::Values(DriveCase{"G:\\FILEBASE", 0},
                                           DriveCase{"g:filebase", 0},
                                           DriveCase{"Q:\\FILEBASE", 15}),
                         [](const auto& info) {
                           return std::string(info.index == 0   ? "CapitalWithBackslash"
                                              : info.index == 1 ? "SmallWithoutBackslash"
                                                                : "Unmapped");
                         });

TEST_F(PathsTest, TrailingBlanksAreDroppedAndTildeIsTheHomeDirectory) {
  for (const char* typed : {"~\\FB   ", "~/fb"}) {
    SCOPED_TRACE(typed);
    TempDir home;
    SampleBase sample((home / "FB").string());
    RunOptions options;
    options.working_directory = dir_.Path();
    options.environment = {"HOME=" + home.Path().string()};
    ProgramRun run(options);

    ASSERT_TRUE(run.CompleteRun(typed, "12", "31", "1994"));
    std::string shown = kLookBelow + Upper(typed);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(run.Terminal().FindRow(shown),
              run.Terminal().FindRow(kBasePrompt) + 1)
        << Dump(run.Terminal());
    sample.ExpectStamped(kDateWord);
  }
}

// A start directory that can't be read: removed before the program reads
// it, or deeper than a path can name. The normal end returns to "/"; a
// relative base must not be taken from there, where it would name this very
// base.
enum class Start { Removed, TooDeep };
enum class Typed { Relative, Absolute };

class UnreadableStartTest
    : public PathsTest,
      public ::testing::WithParamInterface<std::tuple<Start, Typed>> {};

TEST_P(UnreadableStartTest, ARelativeBaseStopsWith3AnAbsoluteOneIsStamped) {
  const auto [start, typed_as] = GetParam();
  SampleBase sample((dir_ / "FB").string());
  const std::string absolute = sample.files.Base();
  const std::string typed = typed_as == Typed::Absolute
                                ? absolute
                                : fsys::path(absolute).relative_path().string();
  const Tree before = SnapshotTree(absolute);
  const fsys::path doomed = dir_ / "start";
  fsys::create_directory(doomed);
  const std::string level(100, 'd');  // 45 of them pass PATH_MAX
  RunOptions options;
  options.argv = {"/bin/sh", "-c",
                  start == Start::Removed
                      ? "cd \"$0\" && rmdir \"$0\" && exec \"$1\""
                      : "cd \"$0\" && for i in $(seq 45); do mkdir " + level +
                            " && cd -P " + level + " || exit 9; done && exec \"$1\"",
                  doomed.string(), RESTAMP_PATH};
  options.environment = {"LC_ALL=C.UTF-8"};
  TerminalHarness terminal(options);
  for (auto [prompt, keys] :
       {std::pair{kConsent, std::string("y")}, {kBasePrompt, typed + "\r"},
        {kMonthPrompt, std::string("12\r")}, {kDayPrompt, std::string("31\r")},
        {kYearPrompt, std::string("1994\r")}, {kConfirm, std::string("y")}}) {
    ASSERT_TRUE(terminal.WaitForText(prompt)) << Dump(terminal);
    terminal.Type(keys);
  }
  const std::optional<ExitStatus> status = terminal.WaitExit();
  // A tree this deep is more than the file-system library can remove.
  ASSERT_EQ(std::system(("rm -rf '" + doomed.string() + "'").c_str()), 0);
  ASSERT_TRUE(status) << Dump(terminal);
  if (typed_as == Typed::Relative) {
    EXPECT_EQ(*status, ExitedWith(3)) << Dump(terminal);
    EXPECT_NE(terminal.FindRow("Runtime error 003 at 0000:0010."), 0)
        << Dump(terminal);
    EXPECT_TRUE(SameTree(before, SnapshotTree(absolute)));
  } else {
    EXPECT_EQ(*status, ExitedWith(0)) << Dump(terminal);
    EXPECT_NE(terminal.FindRow(kDone), 0) << Dump(terminal);
    sample.ExpectStamped(kDateWord);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, UnreadableStartTest,
    ::testing::Combine(::testing::Values(Start::Removed, Start::TooDeep),
                       ::testing::Values(Typed::Relative, Typed::Absolute)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Start::Removed ? "Removed"
                                                                   : "TooDeep") +
             (std::get<1>(info.param) == Typed::Relative ? "Relative" : "Absolute");
    });

}  // namespace
}  // namespace restamp_test
