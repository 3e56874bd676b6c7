// The whole program on a pseudo-terminal: the operator's dialogue as the
// screen shows it, the exit status, and what the run leaves on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_base.h"
#include "run_screen.h"
#include "terminal_harness.h"

namespace restamp_test {
namespace {

// Runs the program on a pseudo-terminal against a directory of record files built under dir_,
// types the answers through ProgramRun, waits for the exit status, then compares the screen and
// the disk with what is expected. GoogleTest builds a new fixture for each test, so runs share no
// files. A test that expects an untouched disk takes its snapshot after the sample files exist and
// before the program starts. Rows and columns count from 1, and FindRow gives 0 for text that is
// not on the screen.
class DialogueTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// ---------------------------------------------------------------------------

struct ScreenSize {
  int columns;
  int rows;
};

void PrintTo(const ScreenSize& s, std::ostream* out) {
  *out << s.columns << "x" << s.rows;
}

// The expected screen is computed by LayOut from the same size the terminal gets, so a new size
// needs only another ScreenSize in the instantiation.
class TypicalRunTest : public DialogueTest,
                       public ::testing::WithParamInterface<ScreenSize> {};

TEST_P(TypicalRunTest, ShowsEveryTextInItsColourAndStampsEveryRecord) {
  SampleBase sample(dir_ / "FileBase");
  // Taken once the sample is complete and covering all of dir_, so the count at the end shows
  // whether the run left an additional entry anywhere in it.
  const Tree untouched_outside = SnapshotTree(dir_.Path());
  const std::string base = dir_ / "FileBase";
  // ProgramRun takes the rows before the columns, the reverse of the order in ScreenSize.
  ProgramRun run(dir_.Path(), GetParam().rows, GetParam().columns);
  const termios modes_before = run.Terminal().InitialTermios();

  ASSERT_TRUE(run.CompleteRun(base, "12", "31", "1994", "Y"));
  std::vector<Line> lines =
      DialogueLines("Y", base, Upper(base), "12", "31", "1994");
  AddPassAndTotals(lines, SampleBase::kHdrMarks, SampleBase::kIdxMarks,
                   SampleBase::kRecords, SampleBase::kFiles);
  EXPECT_TRUE(ShowsScreen(run.Terminal(),
                          LayOut(lines, GetParam().columns, GetParam().rows)));
  EXPECT_EQ(run.Terminal().BellCount(), 1) << "the bell before the closing line";
  EXPECT_EQ(run.Terminal().Transcript().find("Runtime error"), std::string::npos);
  EXPECT_TRUE(SameModes(run.Terminal().Termios(), modes_before))
      << "the terminal's modes were not given back";

  // Pins the helper to a worked value before it is relied on: 1994 - 1980 = 14 in the bits from 9
  // up gives 0x1C00, month 12 shifted by 5 gives 0x180, day 31 gives 0x1F, together 0x1D9F.
  ASSERT_EQ(DateWordOf(1994, 12, 31), 0x1D9F);
  sample.ExpectStamped(0x1D9F);
  // Nothing else but the run's journal, beside HDR and IDX.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() / "FileBase" / "RESTAMP.JNL"));
  // The one additional entry is RESTAMP.JNL; a temporary file left behind by a rewrite would make
  // the count larger.
  EXPECT_EQ(SnapshotTree(dir_.Path()).size(), untouched_outside.size() + 1);
}

// A base directory that can't hold the journal: the dialogue runs as ever,
// screen for screen, and says so on standard error once it has ended.
TEST_F(DialogueTest, ABaseDirectoryThatCantHoldTheJournalRunsAndSaysSoAtTheEnd) {
  // The fields are given by position; the last one sends standard error to a file outside
  // FileBase, so its sentence can't disturb the screen compared below.
  RunOptions options{{}, dir_.Path().string(), std::nullopt, std::nullopt, 80, 25, {},
                     (dir_ / "stderr").string()};
  // Root passes over permission bits by the capability dac_override, and the missing write bit
  // would not stop it. A program started by root gets its capabilities from the inheritable and
  // the bounding set together, so the capability has to leave both.
  if (::geteuid() == 0) {
    // Started by path: the harness looks nothing up.
    const char* setpriv = "/usr/bin/setpriv";
    if (!std::filesystem::exists(setpriv)) GTEST_SKIP() << "as root, needs /usr/bin/setpriv to drop the override";
    options.argv = {setpriv, "--inh-caps=-dac_override", "--bounding-set=-dac_override"};
  }
  SampleBase sample(dir_ / "FileBase");
  // Must come after the sample is built, since HDR and IDX are created in this directory. Their
  // own write bits stay, so record files inside them can still be renamed and replaced; only new
  // entries directly in FileBase, such as the journal, are refused.
  std::filesystem::permissions(dir_ / "FileBase", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const std::string base = dir_ / "FileBase";
  ProgramRun run(options);
  ASSERT_TRUE(run.CompleteRun(base, "12", "31", "1994", "Y"));
  std::vector<Line> lines = DialogueLines("Y", base, Upper(base), "12", "31", "1994");
  AddPassAndTotals(lines, SampleBase::kHdrMarks, SampleBase::kIdxMarks,
                   SampleBase::kRecords, SampleBase::kFiles);
  EXPECT_TRUE(ShowsScreen(run.Terminal(), LayOut(lines, 80, 25)));
  sample.ExpectStamped(0x1D9F);
  const std::string errors = ReadFileBytes(dir_ / "stderr");
  // The text is checked in two pieces because the system's reason stands between them and is left
  // open.
  EXPECT_NE(errors.find("/FileBase/RESTAMP.JNL: can't be written: "), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("; the run went on without a journal\n"), std::string::npos) << errors;
  // Without the write bit an ordinary user could not remove HDR and IDX from this directory
  // afterwards.
  std::filesystem::permissions(dir_ / "FileBase", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "FileBase" / "RESTAMP.JNL"));
}

// A FIFO in the journal's place: the dialogue runs as ever, never waits on
// it, and says what stands there once it has ended.
TEST_F(DialogueTest, AFifoInTheJournalsPlaceIsNamedAtTheEnd) {
  RunOptions options{{}, dir_.Path().string(), std::nullopt, std::nullopt, 80, 25, {},
                     (dir_ / "stderr").string()};
  SampleBase sample(dir_ / "FileBase");
  // Nobody opens the other end of this FIFO, so a plain blocking open for writing would wait for a
  // reader without end.
  ASSERT_EQ(::mkfifo((dir_ / "FileBase" / "RESTAMP.JNL").c_str(), 0644), 0);
  const std::string base = dir_ / "FileBase";
  ProgramRun run(options);
  ASSERT_TRUE(run.CompleteRun(base, "12", "31", "1994", "Y"));
  // The journal's failure must not cost the run its work: the records are stamped just as they are
  // with a journal.
  sample.ExpectStamped(0x1D9F);
  const std::string errors = ReadFileBytes(dir_ / "stderr");
  EXPECT_NE(errors.find("/FileBase/RESTAMP.JNL: can't be written: a FIFO stands in its place; "
                        "the run went on without a journal\n"),
            std::string::npos)
      << errors;
}

INSTANTIATE_TEST_SUITE_P(Screens, TypicalRunTest,
                         ::testing::Values(ScreenSize{80, 25}, ScreenSize{80, 50}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, hence 80x25 with a plain x.
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

// ---------------------------------------------------------------------------
// Refusals: the run ends with status 0 and the disk as it was.

struct ConsentRefusal {
  const char* name;
  std::string key;
  // Three cases: no value means no glyph is left after the prompt, an empty string means some
  // glyph is drawn without saying which, and other text is the exact glyph.
  std::optional<std::string> echo;  // the glyph after the prompt, if any
};

void PrintTo(const ConsentRefusal& c, std::ostream* out) { *out << c.name; }

class ConsentRefusalTest : public DialogueTest,
                           public ::testing::WithParamInterface<ConsentRefusal> {};

// A refused consent ends the line whatever the key was, so the cursor is expected at the start of
// the next row even after Enter. The confirmation behaves differently; see mid_row in
// ConfirmationRefusal.
TEST_P(ConsentRefusalTest, EchoesTheKeyEndsTheLineAndChangesNothing) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.Answer(kConsent, GetParam().key));
  ASSERT_TRUE(run.EndsWith(0));
  TerminalHarness& terminal = run.Terminal();
  const int row = terminal.FindRow(kConsent);
  ASSERT_EQ(row, 5) << Dump(terminal);
  // Columns count from 1 and the prompt starts in the first, so the echo falls in the cell one
  // past the prompt's length.
  const int echo_column = static_cast<int>(std::string(kConsent).size()) + 1;
  const CellInfo echoed = terminal.Cell(row, echo_column);
  if (GetParam().echo) {
    if (GetParam().echo->empty()) {
      EXPECT_NE(echoed.text, " ") << "no cell drawn for the key\n" << Dump(terminal);
    } else {
      EXPECT_EQ(echoed.text, *GetParam().echo) << Dump(terminal);
    }
    EXPECT_EQ(echoed.PcForeground(), kQuestion);
  } else {
    // RowText leaves off trailing blanks, so the prompt is compared without its end; a glyph drawn
    // for Enter would make the row longer and fail here.
    EXPECT_EQ(terminal.RowText(row), std::string(kConsent).substr(0, 29))
        << Dump(terminal);
  }
  EXPECT_EQ(terminal.Cursor(), (Position{row + 1, 1})) << Dump(terminal);
  // Part of the text that follows an accepted consent, spelled as the program shows it.
  EXPECT_EQ(terminal.FindRow("Globaly"), 0) << "the dialogue went on";
  EXPECT_TRUE(SameModes(terminal.Termios(), terminal.InitialTermios()))
      << "the terminal's modes were not given back";
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsentRefusalTest,
    ::testing::Values(ConsentRefusal{"N", "n", "N"},
                      ConsentRefusal{"Enter", "\r", std::nullopt},
                      // Esc is a character: it is drawn in a cell of its own.
                      ConsentRefusal{"Esc", "\x1b", ""},
                      // Ctrl-C is no break: character 3, drawn as its glyph.
                      ConsentRefusal{"CtrlC", "\x03", "\u2665"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConfirmationRefusal {
  const char* name;
  std::string key;
  std::optional<std::string> row_text;  // the confirmation's row afterwards
  // With N the cursor stands after the glyph and the end moves it to row + 1, column 1. With Enter
  // the echoed carriage return has already put it in column 1, so no line end is added and it
  // stays on the confirmation's row.
  bool mid_row;  // the echo leaves the cursor mid-row: the end starts a new one
};

void PrintTo(const ConfirmationRefusal& c, std::ostream* out) {
  *out << c.name;
}

class ConfirmationRefusalTest
    : public DialogueTest,
      public ::testing::WithParamInterface<ConfirmationRefusal> {};

TEST_P(ConfirmationRefusalTest, EndsTheLineOfTheEchoAndChangesNothing) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, GetParam().key));
  ASSERT_TRUE(run.EndsWith(0));
  TerminalHarness& terminal = run.Terminal();
  const int row = terminal.FindRow(kConfirm);
  ASSERT_NE(row, 0) << Dump(terminal);
  // Left unchecked for F1, where only the cursor shows that a cell was drawn for the key.
  if (GetParam().row_text) {
    EXPECT_EQ(terminal.RowText(row), *GetParam().row_text);
  }
  EXPECT_EQ(terminal.Cursor(), (Position{GetParam().mid_row ? row + 1 : row, 1}))
      << Dump(terminal);
  EXPECT_EQ(terminal.RowText(row + 1), "") << "nothing after the echo";
  // No heading means the HDR pass never began, which the unchanged tree below confirms on the
  // disk.
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConfirmationRefusalTest,
    ::testing::Values(
        ConfirmationRefusal{"N", "n", "Is the above correct? (Y/N) N", true},
        // Enter echoes a carriage return: back to the line's first column.
        ConfirmationRefusal{"Enter", "\r", "Is the above correct? (Y/N)", false},
        // A key without a character gives 0, drawn as one cell.
        ConfirmationRefusal{"F1", "\x1bOP", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Answers the dialogue refuses after the questions.

class ShortYearTest : public DialogueTest,
                      public ::testing::WithParamInterface<std::string> {};

// The length of the year is checked as soon as it is typed, before the confirmation is asked. Four
// characters that are no number, such as 19x4, get past this check and fail only after the
// confirmation, as DateErrorTest shows.
TEST_P(ShortYearTest, RingsTheBellShowsTheMessageAndEnds) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);

  // Returns after typing the year and does not wait for the confirmation's prompt, which never
  // comes in this test.
  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", GetParam()));
  ASSERT_TRUE(run.EndsWith(0));
  TerminalHarness& terminal = run.Terminal();
  const int year_row = terminal.FindRow(kYearPrompt);
  ASSERT_NE(year_row, 0) << Dump(terminal);
  EXPECT_EQ(terminal.RowText(year_row + 1), kShortYear) << Dump(terminal);
  EXPECT_EQ(terminal.Cell(year_row + 1, 1).PcForeground(), kDialogueColour);
  EXPECT_EQ(terminal.Cursor(), (Position{year_row + 2, 1}));
  EXPECT_EQ(terminal.BellCount(), 1);
  EXPECT_EQ(terminal.FindRow("Is the above correct?"), 0);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(Years, ShortYearTest, ::testing::Values("94", ""),
                         [](const auto& info) {
                           // The names come from the lengths, here Length2 and Length0, so a
                           // further year must have a length of its own: GoogleTest refuses
                           // duplicate names.
                           return "Length" + std::to_string(info.param.size());
                         });

struct DateError {
  const char* name;
  std::string month, day, year;
  const char* message;
};

// The quotes make blanks and empty answers visible in a failure's output.
void PrintTo(const DateError& c, std::ostream* out) {
  *out << "month \"" << c.month << "\", day \"" << c.day << "\", year \""
       << c.year << "\"";
}

class DateErrorTest : public DialogueTest,
                      public ::testing::WithParamInterface<DateError> {};

// The answers are converted only after the confirmation, in the order year, month, day, and the
// first that fails ends the run. With month zz and year abcd both are wrong, yet only Year Error
// is shown.
TEST_P(DateErrorTest, ShowsTheOneMessageBelowTheConfirmationAndEnds) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);
  const DateError& c = GetParam();

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", c.month, c.day, c.year));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.EndsWith(0));
  TerminalHarness& terminal = run.Terminal();
  const int row = terminal.FindRow(kConfirm);
  ASSERT_NE(row, 0) << Dump(terminal);
  // The key was typed as a small y; the echo is its capital.
  EXPECT_EQ(terminal.RowText(row), std::string(kConfirm) + "Y");
  EXPECT_EQ(terminal.RowText(row + 1), c.message) << Dump(terminal);
  EXPECT_EQ(terminal.Cell(row + 1, 1).PcForeground(), kDialogueColour);
  EXPECT_EQ(terminal.RowText(row + 2), "") << "one message only";
  EXPECT_EQ(terminal.Cursor(), (Position{row + 2, 1}));
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DateErrorTest,
    ::testing::Values(
        DateError{"YearWithLetter", "12", "31", "19x4", "Year Error"},
        DateError{"YearOfBlanks", "12", "31", "    ", "Year Error"},
        DateError{"YearBeforeMonth", "zz", "31", "abcd", "Year Error"},
        DateError{"MonthWithTrailingBlank", "1 ", "31", "1994", "Month Error"},
        DateError{"MonthEmpty", "", "31", "1994", "Month Error"},
        DateError{"MonthBeforeDay", "x", "", "1994", "Month Error"},
        DateError{"DayEmpty", "12", "", "1994", "Day Error"},
        DateError{"DayWithPoint", "12", "3.", "1994", "Day Error"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The base directory as typed.

TEST_F(DialogueTest, TrailingBackslashIsDroppedShownInCapitalsAndPassedAsTyped) {
  // The directory's mixed case only works if the passes get it as typed.
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  // The literal holds a single backslash at the end of the path. The date is the earliest the word
  // can hold with a real month and day: year field 0, month 1, day 1, which makes 0x0021.
  ASSERT_TRUE(run.CompleteRun(dir_ / "FileBase\\", "01", "01", "1980"));
  const int row = run.Terminal().FindRow(kLookBelow);
  ASSERT_NE(row, 0) << Dump(run.Terminal());
  EXPECT_EQ(run.Terminal().RowText(row), kLookBelow + Upper(dir_ / "FileBase"));
  sample.ExpectStamped(DateWordOf(1980, 1, 1));
}

// Once the backslash is dropped nothing is left to show. The confirmation is refused, so no pass
// runs and no sample files are needed.
TEST_F(DialogueTest, LoneBackslashIsShownAsNothing) {
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.UpToConfirmation("\\", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "n"));
  ASSERT_TRUE(run.EndsWith(0));
  const int row = run.Terminal().FindRow(kLookBelow);
  ASSERT_NE(row, 0) << Dump(run.Terminal());
  // RowText alone can't show that the cell after the text is empty, as it leaves off trailing
  // blanks. The fixed text is 42 cells with its final blank, so the 43rd is where a backslash
  // would have been drawn.
  EXPECT_EQ(run.Terminal().FullRowText(row).substr(0, 43), kLookBelow + std::string(" "));
  EXPECT_EQ(run.Terminal().RowText(row), "Will look for HDR & IDX directories below");
}

TEST_F(DialogueTest, RelativeBaseDirectoryIsTakenFromTheStartDirectory) {
  // Were it taken from the HDR pass's directory, the IDX pass would fail.
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  // The program is started in dir_, so this name without a path means the sample's directory.
  ASSERT_TRUE(run.CompleteRun("FileBase", "12", "31", "1994"));
  EXPECT_NE(run.Terminal().FindRow(std::string(kLookBelow) + "FILEBASE"), 0);
  sample.ExpectStamped(0x1D9F);
}

// The failure report goes to standard output, wherever that leads; the
// dialogue stays on the terminal and never reads standard input.
class MissingHdrTest : public DialogueTest,
                       public ::testing::WithParamInterface<bool> {};

TEST_P(MissingHdrTest, EndsWithStatus3BeforeTheHeadingAndChangesNothing) {
  const bool redirected = GetParam();
  // IDX is then made by hand, with a file in it, so that the missing HDR is the one thing that can
  // stop the run.
  FileBase files(dir_ / "FileBase", /*make_subdirectories=*/false);
  std::filesystem::create_directory(files.DirectoryOf(kIdxLayout));
  files.AddRecordFile(kIdxLayout, "A.IDX", 3, 7);
  // Only the base directory is compared, because the redirected output creates a file beside it in
  // dir_. No journal is left out of the comparison, so one left behind by this run would fail the
  // test.
  const Tree before = SnapshotTree(files.Base());
  const std::string out = dir_ / "stdout";
  // Standard input at /dev/null gives end of file at once, so a dialogue that read it would not
  // get the answers typed below.
  ProgramRun run(dir_.Path(), 25, 80,
                 redirected ? std::optional<std::string>("/dev/null") : std::nullopt,
                 redirected ? std::optional<std::string>(out) : std::nullopt);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.EndsWith(3));
  TerminalHarness& terminal = run.Terminal();
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0) << Dump(terminal);
  const int row = terminal.FindRow(kConfirm);
  ASSERT_NE(row, 0) << Dump(terminal);
  // RowText carries no line end, so one is added to let the same checks serve both cases.
  const std::string report =
      redirected ? ReadFileBytes(out) : terminal.RowText(row + 1) + "\r\n";
  // The length fixes the part not spelled out: 26 characters up to the colon, 4 for the offset,
  // the point, and the 2 of the line end make 33.
  EXPECT_TRUE(report.starts_with("Runtime error 003 at 0000:") &&
              report.ends_with(".\r\n") && report.size() == 33)
      << "report \"" << report << "\"\n" << Dump(terminal);
  // Below it, standard error's plain sentence.
  EXPECT_TRUE(terminal.RowText(redirected ? row + 1 : row + 2)
                  .starts_with("restamp: " + files.Base() + "/HDR: change to the directory"))
      << Dump(terminal);
  EXPECT_TRUE(SameTree(before, SnapshotTree(files.Base())));
}

INSTANTIATE_TEST_SUITE_P(Output, MissingHdrTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "RedirectedToAFile" : "OnTheTerminal";
                         });

// Run as another user over the board user's group-writable files: the
// first file stops the run at the rename's check with 5, before anything
// changes, and standard error says why.
TEST_F(DialogueTest, AFileWhoseOwnerTheRunCantKeepStopsItWith5Untouched) {
  if (::geteuid() != 0 || !PathExists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  FileBase files(dir_ / "FileBase");
  files.AddRecordFile(kHdrLayout, "A.HDR", 3, 1);
  files.AddRecordFile(kIdxLayout, "A.IDX", 2, 2);
  // The other user needs search permission on dir_ to reach FileBase below it.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  for (const std::string& path :
       {files.Base(), files.DirectoryOf(kHdrLayout), files.DirectoryOf(kIdxLayout)}) {
    // The run is user 4400 with 4500 among its groups, so it may write here through the group
    // bits. It is not the owner 4321, and without privilege it can't give a new file to that
    // owner.
    ASSERT_EQ(::chown(path.c_str(), 4321, 4500), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0775), 0);
  }
  for (const std::string& path :
       {files.PathOf(kHdrLayout, "A.HDR"), files.PathOf(kIdxLayout, "A.IDX")}) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4500), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  }
  const Tree before = SnapshotTree(files.Base());
  RunOptions options;
  options.argv = {"/usr/bin/setpriv", "--reuid=4400", "--regid=4401", "--groups=4500"};
  options.working_directory = dir_.Path();
  options.stderr_path = dir_ / "stderr";
  ProgramRun run(options);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.EndsWith(5));
  EXPECT_NE(run.Terminal().FindRow("Runtime error 005 at 0000:0020."), 0)
      << Dump(run.Terminal());
  // The journal names the group that was to begin; no file of the board's
  // is touched.
  Tree after = SnapshotTree(files.Base());
  // The journal is the one permitted difference; it is taken out so the rest can be compared in
  // full.
  after.erase("RESTAMP.JNL");
  EXPECT_TRUE(SameTree(before, after));
  const std::string errors = ReadFileBytes(dir_ / "stderr");
  EXPECT_NE(errors.find("/HDR/A.HDR: rename to the temporary name failed: owner 4321 "
                        "could not be kept; the file is unchanged"),
            std::string::npos)
      << errors;
}

// A file the run may not write (copied from a CD, say) is found out before
// its rename: the run stops at the copy's open as it always did, screen and
// report the same, but the file keeps its name, and standard error says how
// to let the run write it.
TEST_F(DialogueTest, AReadOnlyFileStopsTheRunWith5BeforeItsRename) {
  RunOptions options;
  // An ordinary user is stopped by the mode 0444 even on a file of its own. Root is not, so it
  // first has to lose dac_override from both capability sets.
  if (::geteuid() == 0) {
    if (!PathExists("/usr/bin/setpriv")) GTEST_SKIP() << "as root, needs setpriv to drop the override";
    options.argv = {"/usr/bin/setpriv", "--inh-caps=-dac_override",
                    "--bounding-set=-dac_override"};
  }
  SampleBase sample(dir_ / "FileBase");
  const std::string file = sample.files.PathOf(kHdrLayout, "B.HDR");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  options.working_directory = dir_.Path();
  options.stderr_path = dir_ / "stderr";
  ProgramRun run(options);

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.EndsWith(5));
  EXPECT_TRUE(StoppedAtTheSecondHdrFile(run.Terminal()));
  // The file finished before the stop keeps its new date: a failure does not roll back earlier
  // files. B.HDR and those after it stay as they were.
  sample.ExpectOnlyStamped("A.HDR", 0x1D9F);
  const std::string errors = ReadFileBytes(dir_ / "stderr");
  EXPECT_NE(errors.find("/HDR/B.HDR: can't be opened for reading and writing: Permission denied; "
                        "the file is unchanged; chmod u+w " + file + " lets a run rewrite it\n"),
            std::string::npos)
      << errors;
}

TEST_F(DialogueTest, NormalCompletionWritesNothingToStandardOutput) {
  SampleBase sample(dir_ / "FileBase");
  const std::string out = dir_ / "stdout";
  ProgramRun run(dir_.Path(), 50, 80, "/dev/null", out);

  ASSERT_TRUE(run.CompleteRun(dir_ / "FileBase", "12", "31", "1994"));
  EXPECT_EQ(ReadFileBytes(out), "");
  sample.ExpectStamped(0x1D9F);
}

// The dialogue's run is journalled like any other: the command line's undo
// puts back every record file as it was, the month 16 that carried into the
// year read back as the word holds it.
TEST_F(DialogueTest, TheDialoguesRunIsUndoneByTheCommandLine) {
  SampleBase sample(dir_ / "FileBase");
  {
    ProgramRun run(dir_.Path(), 50, 80);
    // Month 16 does not fit its four bits: 16 shifted by 5 is 512, which is one year in the word.
    // So 14 years become 15 and the month field is 0, read back as 1995-00-01.
    ASSERT_TRUE(run.CompleteRun(dir_ / "FileBase", "16", "1", "1994"));
  }
  sample.ExpectStamped(DateWordOf(1994, 16, 1));
  // The quotes keep the shell from splitting the path, and standard error joins the output so that
  // a failure message shows both.
  const std::string command =
      std::string(RESTAMP_PATH) + " --undo -y '" + (dir_ / "FileBase").string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  // Reads to the end of file before pclose; closing early could end the command by a broken pipe
  // and spoil its status.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_NE(out.find("(to 1995-00-01): put back 15 records in 5 files"), std::string::npos)
      << out;
  for (const auto& original : sample.originals) {
    const std::string path = sample.files.PathOf(*original.layout, original.name);
    // Compared inside EXPECT_TRUE so that a mismatch names the path instead of printing the binary
    // contents.
    EXPECT_TRUE(ReadFileBytes(path) == original.bytes) << path;
  }
}

TEST_F(DialogueTest, EmptyDirectoriesGiveTheHeadingsAndTotalsOfZero) {
  // Here HDR and IDX exist but are empty, which is a normal run with status 0; a missing HDR ends
  // with 3 instead.
  FileBase files(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  ASSERT_TRUE(run.CompleteRun(dir_ / "FileBase", "12", "31", "1994"));
  std::vector<Line> lines = DialogueLines("Y", dir_ / "FileBase",
                                          Upper(dir_ / "FileBase"), "12", "31",
                                          "1994");
  // The zeros are the HDR marks, the IDX marks, the records and the files, in that order.
  AddPassAndTotals(lines, 0, 0, 0, 0);
  EXPECT_TRUE(ShowsScreen(run.Terminal(), LayOut(lines, 80, 50)));
  const int done = run.Terminal().FindRow(kDone);
  EXPECT_EQ(run.Terminal().RowText(done - 3), "           0 U/L Dates Changed,");
  EXPECT_EQ(run.Terminal().RowText(done - 2),
            "           0 HDR/IDX File(s) Processed...");
}

// ---------------------------------------------------------------------------
// Typed answers longer than their field keep their first characters.

TEST_F(DialogueTest, LongDateAnswersKeepTheirFirstCharacters) {
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);

  // Each answer is one character too long: 123 is kept as 12, 315 as 31 and 19945 as 1994, so the
  // stamp is that of 31 December 1994.
  ASSERT_TRUE(run.CompleteRun(dir_ / "FileBase", "123", "315", "19945"));
  sample.ExpectStamped(DateWordOf(1994, 12, 31));
}

}  // namespace
}  // namespace restamp_test
