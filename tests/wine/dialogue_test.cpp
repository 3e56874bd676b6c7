// restamp.exe's dialogue under wine, on the project's own pseudo-terminal:
// the screens the Linux program's end-to-end tests check (run_screen.h),
// cell for cell with their colours, the keys arriving through
// ReadConsoleInputW, a board that holds a file, a failure's report and a
// break. The base directory is typed as a Windows program names it.
// Needs the Windows build (make test-windows) and wine; skipped without.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_base.h"
#include "run_screen.h"
#include "terminal_harness.h"
#include "wine.h"

namespace restamp_test {
namespace {

constexpr char kCaretC[] = "^C";

class WineDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = wine_.WhyNot("restamp.exe"); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  // restamp.exe started by wine in the test's directory (ProgramRun puts
  // the program, RESTAMP_PATH, after wine).
  RunOptions Options(int rows = 25, int columns = 80) const {
    RunOptions options;
    options.argv = {wine_.wine};
    options.environment = wine_.Environment();
    options.working_directory = dir_.Path();
    options.rows = rows;
    options.columns = columns;
    return options;
  }

  std::string Base() const { return WindowsPath(dir_ / "FileBase"); }

  const Wine wine_ = Wine::Find();
  TempDir dir_;
};

// The screen of a whole run of the sample base, typed as `typed`.
ExpectedScreen SampleRunScreen(const std::string& typed, int rows, int columns = 80) {
  std::vector<Line> lines = DialogueLines("Y", typed, Upper(typed), "12", "31", "1994");
  AddPassAndTotals(lines, SampleBase::kHdrMarks, SampleBase::kIdxMarks, SampleBase::kRecords,
                   SampleBase::kFiles);
  return LayOut(lines, columns, rows);
}

struct Size {
  int columns;
  int rows;
};

class WineTypicalRun : public WineDialogue, public ::testing::WithParamInterface<Size> {};

TEST_P(WineTypicalRun, ShowsEveryTextInItsColourAndStampsEveryRecord) {
  SampleBase sample(dir_ / "FileBase");
  const Tree outside = SnapshotTree(dir_.Path());
  ProgramRun run(Options(GetParam().rows, GetParam().columns));
  run.KeyAtTheEnd();

  ASSERT_TRUE(run.CompleteRun(Base(), "12", "31", "1994", "Y"));
  ASSERT_TRUE(AwaitLocksErased(dir_ / "FileBase"));
  EXPECT_TRUE(ShowsScreen(run.Terminal(),
                          SampleRunScreen(Base(), GetParam().rows, GetParam().columns),
                          Black::OrDefault));
  // The bell before the closing line: wine's console rings none on a
  // terminal, so it can't be counted here.
  EXPECT_EQ(run.Terminal().Transcript().find("Runtime error"), std::string::npos);
  // The modes given back. The colours too, but wine's console host, a
  // process of its own, may send their reset after the program has ended,
  // so the next output's colour can't be checked here (StartsClean).
  EXPECT_TRUE(GaveTheTerminalBack(run.Terminal()));
  sample.ExpectStamped(0x1D9F);
  // Nothing else but the run's journal, beside HDR and IDX.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "FileBase" / "RESTAMP.JNL"));
  EXPECT_EQ(SnapshotTree(dir_.Path()).size(), outside.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(WineScreens, WineTypicalRun,
                         ::testing::Values(Size{80, 25}, Size{66, 50}),
                         [](const auto& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

// On a console of its own, as from Explorer, the dialogue waits for a key
// before it ends, so that its last screen stays to be read; it writes
// nothing more, the title says why. (The command line never waits: see the
// question's test in console_text_test.cpp.)
TEST_F(WineDialogue, OnAConsoleOfItsOwnItWaitsForAKeyWritingNothing) {
  ProgramRun run(Options());
  TerminalHarness& terminal = run.Terminal();
  ASSERT_TRUE(run.Answer(kConsent, "n"));
  ASSERT_TRUE(terminal.WaitUntil([&] {
    return terminal.Transcript().find(ProgramRun::kCloseTitle) != std::string::npos;
  })) << Dump(terminal);
  const std::string screen = terminal.ScreenText();
  EXPECT_FALSE(terminal.WaitExit(std::chrono::milliseconds(1500))) << "ended without a key";
  terminal.Type(" ");
  EXPECT_EQ(terminal.WaitExit(), ExitedWith(0)) << Dump(terminal);
  EXPECT_EQ(terminal.ScreenText(), screen);
}

// A base directory typed relative to the start directory's drive and
// directory, as a DOS operator types it.
TEST_F(WineDialogue, ARelativeBaseIsTakenFromTheStartDirectory) {
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(Options(50));
  run.KeyAtTheEnd();

  ASSERT_TRUE(run.CompleteRun("FileBase\\", "12", "31", "1994"));
  ASSERT_TRUE(AwaitLocksErased(dir_ / "FileBase"));
  EXPECT_NE(run.Terminal().FindRow(std::string(kLookBelow) + "FILEBASE"), 0)
      << Dump(run.Terminal());
  sample.ExpectStamped(0x1D9F);
}

// ---------------------------------------------------------------------------
// The line editor's keys, from the terminal's bytes through wine's console
// and ReadConsoleInputW: each field typed with edits must leave the screen
// and the run of the plain answers.

struct EditedField {
  const char* name;
  std::string base;   // typed at the base prompt, {} for the base itself
  std::string month;  // typed at the month prompt, before Enter
};

void PrintTo(const EditedField& c, std::ostream* out) { *out << c.name; }

class WineLineEditor : public WineDialogue,
                       public ::testing::WithParamInterface<EditedField> {};

// Types the keys after the prompt, pausing at each '|': a lone Esc must reach
// wine's console apart from what follows, as a person types it, or it is
// read as a sequence's start (Alt and the next key).
::testing::AssertionResult AnswerInParts(ProgramRun& run, const char* prompt,
                                         const std::string& keys) {
  if (auto answered = run.Answer(prompt, ""); !answered) return answered;
  std::size_t from = 0;
  for (std::size_t bar; (bar = keys.find('|', from)) != std::string::npos; from = bar + 1) {
    run.Terminal().Type(keys.substr(from, bar - from));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  run.Terminal().Type(keys.substr(from));
  return ::testing::AssertionSuccess();
}

TEST_P(WineLineEditor, EditsLeaveTheScreenAndRunOfThePlainAnswers) {
  SampleBase sample(dir_ / "FileBase");
  ProgramRun run(Options(50));
  run.KeyAtTheEnd();
  std::string typed = GetParam().base;
  const std::size_t at = typed.find("{}");
  if (at != std::string::npos) typed.replace(at, 2, Base());

  ASSERT_TRUE(run.Answer(kConsent, "y"));
  ASSERT_TRUE(AnswerInParts(run, kBasePrompt, typed + "\r"));
  ASSERT_TRUE(AnswerInParts(run, kMonthPrompt, GetParam().month + "\r"));
  ASSERT_TRUE(run.Answer(kDayPrompt, "31\r"));
  ASSERT_TRUE(run.Answer(kYearPrompt, "1994\r"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.Terminal().WaitForText(kDone)) << Dump(run.Terminal());
  ASSERT_TRUE(run.EndsWith(0));
  ASSERT_TRUE(AwaitLocksErased(dir_ / "FileBase"));
  EXPECT_TRUE(ShowsScreen(run.Terminal(), SampleRunScreen(Base(), 50), Black::OrDefault));
  sample.ExpectStamped(0x1D9F);
}

INSTANTIATE_TEST_SUITE_P(
    WineKeys, WineLineEditor,
    ::testing::Values(
        // Backspace is the terminal's erase key (127); Ctrl-H too.
        EditedField{"BackspaceDeletesOne", "{}xy\x7f\x08", "12"},
        EditedField{"CtrlSDeletesOne", "{}x\x13", "13\x13" "2"},
        EditedField{"EscDeletesAll", "junk|\x1b|{}", "99|\x1b|12"},
        EditedField{"CtrlADeletesAll", "junk\x01{}", "12"},
        // Keys without a character are ignored whole: arrows, Home, End,
        // Ins, Del, Page Up, F1, in the forms a terminal sends them.
        EditedField{"ArrowsHomeEndAreIgnored", "{}\x1b[A\x1b[D\x1b[H\x1b[F\x1b[C\x1b[B", "12"},
        EditedField{"InsDelPageUpF1AreIgnored", "{}\x1b[2~\x1b[3~\x1b[5~\x1bOP", "1\x1b[3~" "2"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A board holding a file: hold_file.exe has B.HDR open for writing, sharing
// read only. The run meets 32 (a sharing violation) at it, reports it
// byte-exact, and every record is still on disk, A.HDR's stamped.

TEST_F(WineDialogue, AFileHeldByTheBoardEndsTheRunWith32AndKeepsEveryRecord) {
  if (const std::string why = wine_.WhyNot("hold_file.exe"); !why.empty()) GTEST_SKIP() << why;
  SampleBase sample(dir_ / "FileBase");
  WineProcess board(wine_, "hold_file.exe", {Base() + "\\HDR\\B.HDR"});
  ASSERT_EQ(board.ReadLine(), "held");
  // Standard output to a file, standard error on the terminal: wine gives
  // a program whose two outputs are both files no console on the terminal.
  RunOptions options = Options();
  options.stdout_path = (dir_ / "stdout").string();
  ProgramRun run(options);
  run.KeyAtTheEnd();

  ASSERT_TRUE(run.UpToConfirmation(Base(), "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.EndsWith(32));
  ASSERT_TRUE(AwaitLocksErased(dir_ / "FileBase"));
  EXPECT_EQ(board.Finish(), 0);
  const std::string report = ReadFileBytes(dir_ / "stdout");
  EXPECT_TRUE(report.starts_with("Runtime error 032 at 0000:") && report.ends_with(".\r\n") &&
              report.size() == 33)
      << "report \"" << report << "\"";
  TerminalHarness& terminal = run.Terminal();
  const int heading = terminal.FindRow(kHdrHeading);
  ASSERT_NE(heading, 0) << Dump(terminal);
  EXPECT_TRUE(terminal.RowText(heading + 2).starts_with("restamp: " + Base() + "\\HDR\\B.HDR: "))
      << Dump(terminal);
  EXPECT_EQ(terminal.FindRow(kIdxHeading), 0) << Dump(terminal);
  // A.HDR rewritten, B.HDR as it was; no copy left beside them.
  for (const OriginalFile& original : sample.originals) {
    const std::string path = sample.files.PathOf(*original.layout, original.name);
    ASSERT_TRUE(PathExists(path)) << path;
    const std::string now = ReadFileBytes(path);
    if (original.name == "A.HDR") {
      EXPECT_TRUE(StampedCopyOf(original.bytes, now, kHdrLayout, 0x1D9F)) << path;
    } else {
      EXPECT_TRUE(now == original.bytes) << path << " changed";
    }
  }
  EXPECT_FALSE(LeftoverTemporaryCopy(sample.files));
}

// A read-only file, as copied from a CD: found out before its rename, so
// that the run stops at the copy's open as it always did, screen and report
// the same, with the file under its own name and attrib -R named.
TEST_F(WineDialogue, AReadOnlyFileStopsTheRunWith5BeforeItsRename) {
  SampleBase sample(dir_ / "FileBase");
  const std::string file = sample.files.PathOf(kHdrLayout, "B.HDR");
  // Wine shows a file nobody may write as read-only.
  std::filesystem::permissions(file, std::filesystem::perms(0444));
  RunOptions options = Options();
  options.stderr_path = (dir_ / "stderr").string();
  ProgramRun run(options);
  run.KeyAtTheEnd();

  ASSERT_TRUE(run.UpToConfirmation(Base(), "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.EndsWith(5));
  ASSERT_TRUE(AwaitLocksErased(dir_ / "FileBase"));
  EXPECT_TRUE(StoppedAtTheSecondHdrFile(run.Terminal()));
  sample.ExpectOnlyStamped("A.HDR", 0x1D9F);
  const std::string errors = ReadFileBytes(dir_ / "stderr");
  const std::string shown = Base() + "\\HDR\\B.HDR";
  EXPECT_TRUE(errors.starts_with("restamp: " + shown + ": has the read-only attribute; the file "
                                  "is unchanged; attrib -R " + shown + " lets a run rewrite it"))
      << errors;
}

// ---------------------------------------------------------------------------
// A failure's report, byte-exact with its status: no HDR directory gives 3
// before the heading, on standard output wherever it leads.

class WineMissingHdr : public WineDialogue, public ::testing::WithParamInterface<bool> {};

TEST_P(WineMissingHdr, EndsWithStatus3BeforeTheHeadingAndChangesNothing) {
  const bool redirected = GetParam();
  FileBase files(dir_ / "FileBase", /*make_subdirectories=*/false);
  std::filesystem::create_directory(files.DirectoryOf(kIdxLayout));
  files.AddRecordFile(kIdxLayout, "A.IDX", 3, 7);
  const Tree before = SnapshotTree(files.Base());
  // Standard error stays on the terminal (wine gives a program whose two
  // outputs are both files no console there): the sentence shows below.
  RunOptions options = Options();
  if (redirected) options.stdout_path = (dir_ / "stdout").string();
  ProgramRun run(options);
  run.KeyAtTheEnd();

  ASSERT_TRUE(run.UpToConfirmation(Base(), "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(run.EndsWith(3));
  ASSERT_TRUE(AwaitLocksErased(files.Base()));
  TerminalHarness& terminal = run.Terminal();
  EXPECT_EQ(terminal.FindRow(kHdrHeading), 0) << Dump(terminal);
  const int row = terminal.FindRow(kConfirm);
  ASSERT_NE(row, 0) << Dump(terminal);
  const std::string report =
      redirected ? ReadFileBytes(dir_ / "stdout") : terminal.RowText(row + 1) + "\r\n";
  EXPECT_TRUE(report.starts_with("Runtime error 003 at 0000:") && report.ends_with(".\r\n") &&
              report.size() == 33)
      << "report \"" << report << "\"\n" << Dump(terminal);
  const std::string sentence = "restamp: " + Base() + "\\HDR: change to the directory";
  EXPECT_TRUE(terminal.RowText(redirected ? row + 1 : row + 2).starts_with(sentence))
      << Dump(terminal);
  EXPECT_TRUE(SameTree(before, SnapshotTree(files.Base())));
}

INSTANTIATE_TEST_SUITE_P(WineOutput, WineMissingHdr, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "RedirectedToAFile" : "OnTheTerminal";
                         });

// ---------------------------------------------------------------------------
// The break. On a Windows console with processed input off Ctrl-C is a key
// (the Linux program draws it as its glyph); wine's console sends a control
// event for it whatever the mode, so under wine Ctrl-C reaches the program
// as the break, as Ctrl-Break does on Windows.

struct BreakAt {
  const char* name;
  int answered;        // prompts answered before the break
  std::string typed;   // half a line typed before it
};

void PrintTo(const BreakAt& c, std::ostream* out) { *out << c.name; }

class WineBreakAtPrompt : public WineDialogue,
                          public ::testing::WithParamInterface<BreakAt> {};

TEST_P(WineBreakAtPrompt, CtrlCEndsWith255AndTheCaretCLineWhereTheCursorWas) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(Options());
  run.KeyAtTheEnd();
  TerminalHarness& terminal = run.Terminal();
  const std::vector<std::pair<const char*, std::string>> answers = {
      {kConsent, "y"}, {kBasePrompt, Base() + "\r"}, {kMonthPrompt, "12\r"},
      {kDayPrompt, "31\r"}, {kYearPrompt, "1994\r"}, {kConfirm, ""}};
  for (int i = 0; i < GetParam().answered; ++i) {
    ASSERT_TRUE(run.Answer(answers[i].first, answers[i].second));
  }
  const std::string prompt = answers[GetParam().answered].first;
  const std::string line = prompt + GetParam().typed;
  ASSERT_TRUE(run.Answer(prompt.c_str(), GetParam().typed));
  ASSERT_TRUE(terminal.WaitForText(line)) << Dump(terminal);
  const int row = terminal.FindRow(line);
  terminal.Type("\x03");

  ASSERT_TRUE(run.EndsWith(255));
  ASSERT_TRUE(AwaitLocksErased(dir_ / "FileBase"));
  EXPECT_EQ(terminal.RowText(row), line + kCaretC) << Dump(terminal);
  const bool question = prompt == kConsent || prompt == kConfirm;
  for (int column : {1, 2}) {
    const CellInfo cell = terminal.Cell(row, static_cast<int>(Glyphs(line).size()) + column);
    EXPECT_EQ(cell.PcForeground(), question ? kQuestion : kDialogueColour) << cell.text;
  }
  EXPECT_EQ(terminal.Cursor(), (Position{row + 1, 1})) << Dump(terminal);
  EXPECT_EQ(terminal.Transcript().find("Runtime error"), std::string::npos);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

INSTANTIATE_TEST_SUITE_P(
    WineBreaks, WineBreakAtPrompt,
    ::testing::Values(BreakAt{"AtConsent", 0, ""}, BreakAt{"InHalfTypedBase", 1, "Z:\\Fi"},
                      BreakAt{"InHalfTypedYear", 4, "19"}, BreakAt{"AtConfirmation", 5, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while a pass is busy: the run ends between two files, at a file's
// mark, and every record file is whole under its own name.
TEST_F(WineDialogue, CtrlCDuringAPassEndsWith255BetweenTwoFiles) {
  BusyBase busy(dir_ / "FileBase");
  ProgramRun run(Options(50));
  run.KeyAtTheEnd();
  TerminalHarness& terminal = run.Terminal();

  ASSERT_TRUE(run.UpToConfirmation(Base(), "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(terminal.WaitUntil([&] {
    const int heading = terminal.FindRow(kHdrHeading);
    return heading != 0 && MarksBefore(terminal, heading, terminal.Rows()) >= 20;
  })) << Dump(terminal);
  terminal.Type("\x03");

  ASSERT_TRUE(run.EndsWith(255));
  ASSERT_TRUE(AwaitLocksErased(dir_ / "FileBase"));
  int rewritten = 0;
  EXPECT_TRUE(busy.WholeOrUntouched(DateWordOf(1994, 12, 31), rewritten));
  EXPECT_GE(rewritten, 19);
  EXPECT_LT(rewritten, busy.Count()) << "the break came after the passes";
  const int heading = terminal.FindRow(kHdrHeading);
  const int caret_row = terminal.FindRow(kCaretC);
  ASSERT_GT(caret_row, heading) << Dump(terminal);
  EXPECT_TRUE(terminal.RowText(caret_row).ends_with(kCaretC)) << Dump(terminal);
  EXPECT_EQ(MarksBefore(terminal, heading, caret_row), rewritten + 1) << Dump(terminal);
  // Below it, once the console is given back, how far the run got.
  const int note_row = terminal.FindRow("restamp: stopped by the break between two files: " +
                                        std::to_string(rewritten) + " HDR files rewritten");
  EXPECT_GT(note_row, caret_row) << Dump(terminal);
  EXPECT_GT(terminal.Cursor().row, note_row) << Dump(terminal);
  EXPECT_EQ(terminal.Cursor().column, 1) << Dump(terminal);
  EXPECT_EQ(terminal.Transcript().find("Runtime error"), std::string::npos);
}

}  // namespace
}  // namespace restamp_test
