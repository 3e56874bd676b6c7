// The console on a real pseudo-terminal: the break key and the signals that
// play it, at a prompt and during a pass; Ctrl-C as an ordinary key; a screen
// that scrolls and one that wraps at 66 columns; redirected streams; the
// terminal's modes given back at every end; no terminal at all; an accented
// base directory; a terminal that goes away.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "file_base.h"
#include "run_screen.h"
#include "terminal_harness.h"

namespace restamp_test {
namespace {

constexpr char kCaretC[] = "^C";
constexpr char kBreakKey[] = "\x1c";  // Ctrl-\, the terminal's quit key

class ConsoleTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

::testing::AssertionResult ReachedThePrompt(TerminalHarness& terminal,
                                            const std::string& text) {
  if (terminal.WaitForText(text)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\"\n" << Dump(terminal);
}

// ---------------------------------------------------------------------------
// The break at a prompt: the key, or a signal sent to the process.

enum class Prompt { Consent, Base, Month, Day, Year, Confirmation };

struct BreakAtPrompt {
  const char* name;
  Prompt prompt;
  std::string typed;        // half a line, before the break
  std::optional<int> signal;  // none: the break key is typed
  bool redirected = false;    // standard input and output are files
};

void PrintTo(const BreakAtPrompt& c, std::ostream* out) { *out << c.name; }

class BreakAtPromptTest : public ConsoleTest,
                          public ::testing::WithParamInterface<BreakAtPrompt> {};

TEST_P(BreakAtPromptTest, EndsWith255AndTheCaretCLineWhereTheCursorWas) {
  const BreakAtPrompt& c = GetParam();
  SampleBase sample(dir_ / "FileBase");
  const std::string out = dir_ / "stdout";
  const std::string in = dir_ / "stdin";
  WriteFileBytes(in, "y\n");  // were it read, the answers would change
  WriteFileBytes(out, "");    // so that the snapshot holds it
  const Tree before = SnapshotTree(dir_.Path());
  RunOptions options;
  options.working_directory = dir_.Path();
  if (c.redirected) {
    options.stdin_path = in;
    options.stdout_path = out;
  }
  ProgramRun run(options);
  TerminalHarness& terminal = run.Terminal();

  const std::string base = dir_ / "FileBase";
  const std::vector<std::pair<const char*, std::string>> answers = {
      {kConsent, "y"},          {kBasePrompt, base + "\r"},
      {kMonthPrompt, "12\r"},   {kDayPrompt, "31\r"},
      {kYearPrompt, "1994\r"},
  };
  // The prompts come in the order of the enumeration.
  const int index = static_cast<int>(c.prompt);
  for (int i = 0; i < index; ++i) {
    ASSERT_TRUE(run.Answer(answers[i].first, answers[i].second));
  }
  const std::string prompt =
      c.prompt == Prompt::Confirmation ? kConfirm : answers[index].first;
  const bool question =
      c.prompt == Prompt::Consent || c.prompt == Prompt::Confirmation;
  const int colour = question ? kQuestion : kDialogueColour;
  ASSERT_TRUE(ReachedThePrompt(terminal, prompt));
  terminal.Type(c.typed);
  const std::string line = prompt + c.typed;
  ASSERT_TRUE(ReachedThePrompt(terminal, line));
  const int row = terminal.FindRow(line);
  if (c.signal) {
    terminal.SendSignal(*c.signal);
  } else {
    terminal.Type(kBreakKey);
  }
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(terminal);
  EXPECT_EQ(*status, ExitedWith(255));
  EXPECT_EQ(terminal.RowText(row), line + kCaretC) << Dump(terminal);
  for (int column : {1, 2}) {
    const CellInfo cell =
        terminal.Cell(row, static_cast<int>(line.size()) + column);
    EXPECT_EQ(cell.PcForeground(), colour) << "'" << cell.text << "'";
    EXPECT_EQ(cell.PcBackground(), kBlack);
  }
  EXPECT_EQ(terminal.Cursor(), (Position{row + 1, 1})) << Dump(terminal);
  EXPECT_EQ(terminal.RowText(row + 1), "");
  EXPECT_EQ(terminal.Transcript().find("Runtime error"), std::string::npos);
  if (c.redirected) {
    EXPECT_EQ(ReadFileBytes(out), "");
  }
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
  EXPECT_TRUE(StartsClean(terminal));
  EXPECT_TRUE(GaveTheTerminalBack(terminal));
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, BreakAtPromptTest,
    ::testing::Values(
        BreakAtPrompt{"KeyAtConsent", Prompt::Consent, "", std::nullopt},
        BreakAtPrompt{"KeyInHalfTypedBase", Prompt::Base, "FileB", std::nullopt},
        BreakAtPrompt{"KeyAtConfirmation", Prompt::Confirmation, "", std::nullopt},
        BreakAtPrompt{"SigintAtConsent", Prompt::Consent, "", SIGINT},
        BreakAtPrompt{"SigquitInHalfTypedMonth", Prompt::Month, "1", SIGQUIT},
        BreakAtPrompt{"SigtermAtConfirmationRedirected", Prompt::Confirmation, "",
                      SIGTERM, true},
        BreakAtPrompt{"SighupInHalfTypedYear", Prompt::Year, "19", SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The break while a pass is busy (BusyBase, run_screen.h).

enum class Interruption { BreakKey, Sigterm, HangUp };

void PrintTo(Interruption i, std::ostream* out) {
  *out << (i == Interruption::BreakKey ? "the break key"
           : i == Interruption::Sigterm ? "SIGTERM" : "a hang-up");
}

class BreakDuringPassTest : public ConsoleTest,
                            public ::testing::WithParamInterface<Interruption> {};

TEST_P(BreakDuringPassTest, EndsWith255BetweenTwoFilesAndLosesNoRecord) {
  BusyBase busy(dir_ / "FileBase");
  ProgramRun run(dir_.Path(), 50);
  TerminalHarness& terminal = run.Terminal();

  ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", "1994"));
  ASSERT_TRUE(run.Answer(kConfirm, "y"));
  ASSERT_TRUE(ReachedThePrompt(terminal, kHdrHeading));
  // Well into the pass: the files before the 20th mark are rewritten.
  ASSERT_TRUE(terminal.WaitUntil([&] {
    const int heading = terminal.FindRow(kHdrHeading);
    return MarksBefore(terminal, heading, terminal.Rows()) >= 20;
  })) << Dump(terminal);
  switch (GetParam()) {
    case Interruption::BreakKey:
      // Keys typed while the pass is busy wait in the terminal; the break
      // discards them, so that none is left for the shell to run.
      terminal.Type(std::string("n\rrm x\r") + kBreakKey);
      break;
    case Interruption::Sigterm: terminal.SendSignal(SIGTERM); break;
    case Interruption::HangUp: terminal.HangUp(); break;
  }
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(terminal);
  EXPECT_EQ(*status, ExitedWith(255));
  int rewritten = 0;
  EXPECT_TRUE(busy.WholeOrUntouched(DateWordOf(1994, 12, 31), rewritten));
  EXPECT_GE(rewritten, 19);
  EXPECT_LT(rewritten, busy.Count()) << "the break came after the passes";
  if (GetParam() == Interruption::HangUp) return;  // nothing more is shown
  // The break is seen at the write of a file's mark, before that file is
  // renamed: one mark more than files rewritten, then the caret-C line.
  const int heading = terminal.FindRow(kHdrHeading);
  const int caret_row = terminal.FindRow(kCaretC);
  ASSERT_GT(caret_row, heading) << Dump(terminal);
  const std::string row_text = terminal.RowText(caret_row);
  EXPECT_TRUE(row_text.ends_with(kCaretC)) << Dump(terminal);
  const int caret_column = static_cast<int>(Glyphs(row_text).size()) - 1;
  EXPECT_EQ(terminal.Cell(caret_row, caret_column).PcForeground(), kDialogueColour);
  // Below it, once the terminal is given back, how far the run got and
  // where to see it: the files counted on the disk.
  const std::string said = "restamp: stopped by the break between two files: " +
                           std::to_string(rewritten) + " HDR files rewritten, no IDX file; " +
                           "restamp --history " + (dir_ / "FileBase").string() +
                           " shows the run\r\n";
  const std::string& transcript = terminal.Transcript();
  const std::size_t at = transcript.find(said);
  ASSERT_NE(at, std::string::npos)
      << transcript.substr(transcript.size() > 400 ? transcript.size() - 400 : 0);
  EXPECT_GT(at, transcript.rfind(kCaretC));
  EXPECT_GT(terminal.Cursor().row, caret_row + 1);
  EXPECT_EQ(terminal.Cursor().column, 1);
  EXPECT_EQ(MarksBefore(terminal, heading, caret_row), rewritten + 1) << Dump(terminal);
  EXPECT_EQ(terminal.Transcript().find("Runtime error"), std::string::npos);
  EXPECT_EQ(terminal.PendingInput(), 0);
  EXPECT_TRUE(StartsClean(terminal));
  EXPECT_TRUE(GaveTheTerminalBack(terminal));
}

INSTANTIATE_TEST_SUITE_P(Interruptions, BreakDuringPassTest,
                         ::testing::Values(Interruption::BreakKey,
                                           Interruption::Sigterm,
                                           Interruption::HangUp),
                         [](const auto& info) {
                           switch (info.param) {
                             case Interruption::BreakKey: return "BreakKey";
                             case Interruption::Sigterm: return "Sigterm";
                             case Interruption::HangUp: return "HangUp";
                           }
                           return "";
                         });

// A terminal that goes away at a prompt ends the run at once.
TEST_F(ConsoleTest, HangUpAtAPromptEndsWith255AndChangesNothing) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(run.Answer(kConsent, "y"));
  ASSERT_TRUE(ReachedThePrompt(run.Terminal(), kBasePrompt));
  run.Terminal().Type("FileB");
  ASSERT_TRUE(ReachedThePrompt(run.Terminal(), "-> FileB"));
  run.Terminal().HangUp();
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, ExitedWith(255));
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

// ---------------------------------------------------------------------------
// Ctrl-C is an ordinary key: ignored by the line editor, and the run goes on.

TEST_F(ConsoleTest, CtrlCInATypedLineIsIgnored) {
  SampleBase sample(dir_ / "FileBase");
  const Tree before = SnapshotTree(dir_.Path());
  const std::string base = dir_ / "FileBase";
  const std::string half = base.substr(0, base.size() / 2);
  ProgramRun run(dir_.Path(), 25);
  TerminalHarness& terminal = run.Terminal();

  ASSERT_TRUE(run.Answer(kConsent, "y"));
  ASSERT_TRUE(run.Answer(kBasePrompt, half + "\x03" + base.substr(half.size()) + "\r"));
  ASSERT_TRUE(run.Answer(kMonthPrompt, "1\x03" "2\r"));
  ASSERT_TRUE(run.Answer(kDayPrompt, "31\r"));
  ASSERT_TRUE(run.Answer(kYearPrompt, "1994\r"));
  ASSERT_TRUE(run.Answer(kConfirm, "n"));
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(terminal);
  EXPECT_EQ(*status, ExitedWith(0));
  EXPECT_NE(terminal.FindRow(kBasePrompt + base + " "), 0) << Dump(terminal);
  EXPECT_NE(terminal.FindRow(kLookBelow + Upper(base)), 0) << Dump(terminal);
  EXPECT_EQ(terminal.RowText(terminal.FindRow(kMonthPrompt)),
            std::string(kMonthPrompt) + "12");
  EXPECT_EQ(terminal.FindRow("\u2665"), 0) << "Ctrl-C was echoed\n" << Dump(terminal);
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

// ---------------------------------------------------------------------------
// Screens that scroll and wrap, checked cell by cell against the output rule.

// A full run: the answers typed, confirmed, and the run ended normally.
::testing::AssertionResult CompleteRun(ProgramRun& run, const std::string& base) {
  if (auto answered = run.UpToConfirmation(base, "12", "31", "1994"); !answered) {
    return answered;
  }
  if (auto answered = run.Answer(kConfirm, "y"); !answered) return answered;
  const auto status = run.Finish();
  if (status == ExitedWith(0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (status ? Describe(*status) : "still running") << "\n"
         << Dump(run.Terminal());
}

TEST_F(ConsoleTest, MarksAndTotalsScrollTheBannerOffA25RowScreen) {
  // 80 marks fill the row exactly: the line end after them leaves it empty.
  FileBase files(dir_ / "FileBase");
  for (int i = 0; i < 80; ++i) {
    files.AddRecordFile(kHdrLayout, "F" + std::to_string(i) + ".HDR", 1,
                        static_cast<std::uint32_t>(i));
  }
  files.AddRecordFile(kIdxLayout, "A.IDX", 3, 100);
  files.AddRecordFile(kIdxLayout, "B.IDX", 3, 101);
  const std::string base = dir_ / "FileBase";
  ProgramRun run(dir_.Path(), 25);

  ASSERT_TRUE(CompleteRun(run, base));

  std::vector<Line> lines =
      DialogueLines("Y", base, Upper(base), "12", "31", "1994");
  AddPassAndTotals(lines, 80, 2, 86, 82);
  EXPECT_TRUE(ShowsScreen(run.Terminal(), LayOut(lines, 80, 25)));
  EXPECT_EQ(run.Terminal().FindRow("Restamp 1.0"), 0) << "the banner stayed";
  const int heading = run.Terminal().FindRow(kIdxHeading);
  EXPECT_EQ(run.Terminal().RowText(heading - 1), "") << Dump(run.Terminal());
  EXPECT_EQ(run.Terminal().RowText(heading - 2), Marks(80));
}

TEST_F(ConsoleTest, LongLinesWrapAtThe66thColumn) {
  // A base directory long enough that its echo and the line showing it in
  // capitals both wrap; the second description line is exactly 66 long.
  std::string base = dir_ / "FileBase";
  base += std::string(70 - base.size(), 'x');
  ASSERT_LE(base.size(), 79u);
  SampleBase sample(base);
  ProgramRun run(dir_.Path(), 50, 66);

  ASSERT_TRUE(CompleteRun(run, base));

  TerminalHarness& terminal = run.Terminal();
  std::vector<Line> lines =
      DialogueLines("Y", base, Upper(base), "12", "31", "1994");
  AddPassAndTotals(lines, SampleBase::kHdrMarks, SampleBase::kIdxMarks,
                   SampleBase::kRecords, SampleBase::kFiles);
  EXPECT_TRUE(ShowsScreen(terminal, LayOut(lines, 66, 50)));
  EXPECT_EQ(terminal.RowText(3).size(), 66u);
  EXPECT_EQ(terminal.RowText(4), "") << "no empty row after a line of 66";
  const int typed = terminal.FindRow(kBasePrompt);
  EXPECT_EQ(terminal.RowText(typed + 1), base.substr(63)) << Dump(terminal);
  EXPECT_EQ(terminal.Cell(typed + 1, 1).PcForeground(), kDialogueColour);
  const int shown = terminal.FindRow(kLookBelow);
  EXPECT_EQ(terminal.RowText(shown + 1), Upper(base).substr(66 - 42));
  sample.ExpectStamped(DateWordOf(1994, 12, 31));
}

// ---------------------------------------------------------------------------
// The terminal given back at every end; the break's ends are above.

struct RunEnd {
  const char* name;
  std::string year;
  std::string confirmation;  // empty: the consent is refused
  bool without_hdr = false;  // the HDR pass fails with code 3
  int status;
};

void PrintTo(const RunEnd& c, std::ostream* out) { *out << c.name; }

class RunEndTest : public ConsoleTest,
                   public ::testing::WithParamInterface<RunEnd> {};

TEST_P(RunEndTest, GivesTheTerminalBackAsFound) {
  const RunEnd& c = GetParam();
  SampleBase sample(dir_ / "FileBase");
  if (c.without_hdr) std::filesystem::remove_all(sample.files.DirectoryOf(kHdrLayout));
  ProgramRun run(dir_.Path(), 25);

  if (c.confirmation.empty()) {
    ASSERT_TRUE(run.Answer(kConsent, "n"));
  } else {
    ASSERT_TRUE(run.UpToConfirmation(dir_ / "FileBase", "12", "31", c.year));
    if (c.year.size() == 4) {
      ASSERT_TRUE(run.Answer(kConfirm, c.confirmation));
    }
  }
  const auto status = run.Finish();

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(run.Terminal());
  EXPECT_EQ(*status, ExitedWith(c.status));
  EXPECT_TRUE(StartsClean(run.Terminal()));
  EXPECT_TRUE(GaveTheTerminalBack(run.Terminal()));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(RunEnd{"NormalCompletion", "1994", "y", false, 0},
                      RunEnd{"ConsentRefused", "", "", false, 0},
                      // The cursor is left after the echo, mid-row.
                      RunEnd{"ConfirmationRefused", "1994", "n", false, 0},
                      RunEnd{"ShortYear", "94", "not asked", false, 0},
                      RunEnd{"DateNoNumber", "19x4", "y", false, 0},
                      RunEnd{"Failure", "1994", "y", true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Redirected streams: the console neither reads standard input nor writes
// standard output.

TEST_F(ConsoleTest, DialogueStaysOnTheTerminalWhenStandardStreamsAreFiles) {
  SampleBase sample(dir_ / "FileBase");
  const std::string in = dir_ / "stdin";
  const std::string out = dir_ / "stdout";
  // Were it read, this would refuse the consent.
  WriteFileBytes(in, "n\r\nn\r\n");
  RunOptions options;
  options.working_directory = dir_.Path();
  options.stdin_path = in;
  options.stdout_path = out;
  ProgramRun run(options);

  ASSERT_TRUE(CompleteRun(run, dir_ / "FileBase"));

  EXPECT_NE(run.Terminal().FindRow(kDone), 0) << Dump(run.Terminal());
  EXPECT_EQ(ReadFileBytes(out), "");
  sample.ExpectStamped(DateWordOf(1994, 12, 31));
}

// ---------------------------------------------------------------------------
// No terminal at all, as under cron: a new session with no controlling
// terminal, and files for the three streams.

struct Ended {
  bool exited = false;
  int code = -1;
};

Ended RunWithoutTerminal(const std::string& directory, const std::string& out,
                         const std::string& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 ||
        ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
        ::chdir(directory.c_str()) < 0) {
      ::_exit(126);
    }
    ::execl(RESTAMP_PATH, RESTAMP_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Ended ended;
  if (pid < 0) return ended;
  const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
  int raw = 0;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      return ended;
    }
    std::this_thread::sleep_for(milliseconds{5});
  }
  ended.exited = WIFEXITED(raw);
  ended.code = ended.exited ? WEXITSTATUS(raw) : -1;
  return ended;
}

TEST_F(ConsoleTest, WithoutATerminalSaysSoOnStandardErrorAndTouchesNothing) {
  SampleBase sample(dir_ / "FileBase");
  TempDir streams;
  const Tree before = SnapshotTree(dir_.Path());

  const Ended ended = RunWithoutTerminal(dir_.Path(), streams / "out", streams / "err");

  ASSERT_TRUE(ended.exited) << "killed, or still running after the wait";
  // 126: the test could not set up the child; 127: the program could not be
  // started.
  EXPECT_EQ(ended.code, 1);
  const std::string message = ReadFileBytes(streams / "err");
  EXPECT_GT(message.size(), 1u);
  EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
  EXPECT_EQ(ReadFileBytes(streams / "out"), "");
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
}

// ---------------------------------------------------------------------------
// A base directory with an accented letter, typed on a UTF-8 terminal.

TEST_F(ConsoleTest, AccentedBaseDirectoryIsFoundAndStamped) {
  const std::string base = dir_ / "F\u00edles";
  SampleBase sample(base);
  RunOptions options;
  options.working_directory = dir_.Path();
  ProgramRun run(options);

  ASSERT_TRUE(CompleteRun(run, base));

  // Capitals for a to z only: the accented letter stays as it is.
  EXPECT_NE(run.Terminal().FindRow(kLookBelow + Upper(dir_ / "") + "F\u00edLES"), 0)
      << Dump(run.Terminal());
  sample.ExpectStamped(DateWordOf(1994, 12, 31));
}

// On a terminal that is not UTF-8 the board's characters are drawn as ASCII
// stand-ins: nothing the terminal could show as two or three cells is sent.
TEST_F(ConsoleTest, EightBitTerminalIsSentOnlyAscii) {
  SampleBase sample(dir_ / "FileBase");
  RunOptions options;
  options.working_directory = dir_.Path();
  options.environment = {"LC_ALL=C"};
  ProgramRun run(options);

  ASSERT_TRUE(CompleteRun(run, dir_ / "FileBase"));

  TerminalHarness& terminal = run.Terminal();
  const int heading = terminal.FindRow(kHdrHeading);
  ASSERT_NE(heading, 0) << Dump(terminal);
  EXPECT_EQ(terminal.RowText(heading + 1), "###") << Dump(terminal);
  for (unsigned char c : terminal.Transcript()) {
    ASSERT_LT(c, 0x80) << "a byte above ASCII was sent";
  }
  sample.ExpectStamped(DateWordOf(1994, 12, 31));
}

}  // namespace
}  // namespace restamp_test
