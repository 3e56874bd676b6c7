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

// After the run the terminal is the shell's again: the modes as found, and
// what the next program writes shows as it should: a line feed starts a new
// line (output processing is back) and a row one character too long wraps
// (autowrap is back on).
::testing::AssertionResult GaveTheTerminalBack(TerminalHarness& terminal) {
  if (!SameModes(terminal.Termios(), terminal.InitialTermios())) {
    return ::testing::AssertionFailure() << "the modes were not given back";
  }
  const std::string full_row(static_cast<std::size_t>(terminal.Columns()), '=');
  terminal.WriteAfterRun("\n" + full_row + "+");
  const int row = terminal.FindRow(full_row);
  if (row == 0 || terminal.RowText(row + 1) != "+" ||
      terminal.Cursor() != Position{row + 1, 2}) {
    return ::testing::AssertionFailure()
           << "the shell's output after the run is misplaced\n" << Dump(terminal);
  }
  return ::testing::AssertionSuccess();
}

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
  if (c.redirected) EXPECT_EQ(ReadFileBytes(out), "");
  EXPECT_TRUE(SameTree(before, SnapshotTree(dir_.Path())));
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
// The break while a pass is busy: many small files, each rewritten through
// its temporary copy and flushed, so the pass takes a while.

class BusyBase {
 public:
  static constexpr int kHdrFiles = 400;
  static constexpr int kIdxFiles = 100;

  explicit BusyBase(const std::string& base) : files_(base) {
    for (int i = 0; i < kHdrFiles + kIdxFiles; ++i) {
      const bool hdr = i < kHdrFiles;
      char name[16];
      std::snprintf(name, sizeof name, hdr ? "F%04d.HDR" : "F%04d.IDX", i);
      const RecordLayout& layout = hdr ? kHdrLayout : kIdxLayout;
      originals_.push_back({&layout, name,
                            files_.AddRecordFile(layout, name, 2,
                                                 static_cast<std::uint32_t>(i))});
    }
  }

  // Every file holds its original bytes or all of its records stamped, and
  // no temporary copy is left. Counts the rewritten ones.
  ::testing::AssertionResult WholeOrUntouched(std::uint16_t date_word,
                                              int& rewritten) const {
    rewritten = 0;
    for (const auto& original : originals_) {
      const std::string path = files_.PathOf(*original.layout, original.name);
      if (!PathExists(path)) {
        return ::testing::AssertionFailure() << path << " is gone";
      }
      const std::string now = ReadFileBytes(path);
      if (now == original.bytes) continue;
      auto stamped = StampedCopyOf(original.bytes, now, *original.layout, date_word);
      if (!stamped) return stamped << " (" << path << ")";
      ++rewritten;
    }
    for (const RecordLayout* layout : {&kHdrLayout, &kIdxLayout}) {
      for (const auto& [name, entry] : SnapshotTree(files_.DirectoryOf(*layout))) {
        if (name.find(".TMP") != std::string::npos) {
          return ::testing::AssertionFailure() << "left behind: " << name;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  int Count() const { return static_cast<int>(originals_.size()); }

 private:
  struct Original {
    const RecordLayout* layout;
    std::string name;
    std::string bytes;
  };
  FileBase files_;
  std::vector<Original> originals_;
};

// The progress marks on the screen from the row after the heading on, up to
// the row holding the caret-C line.
int MarksBefore(const TerminalHarness& terminal, int heading, int caret_row) {
  int marks = 0;
  for (int row = heading + 1; row <= caret_row; ++row) {
    for (int column = 1; column <= terminal.Columns(); ++column) {
      if (terminal.Cell(row, column).text == kMark) ++marks;
    }
  }
  return marks;
}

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
    case Interruption::BreakKey: terminal.Type(kBreakKey); break;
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
  EXPECT_EQ(terminal.Cursor(), (Position{caret_row + 1, 1}));
  EXPECT_EQ(MarksBefore(terminal, heading, caret_row), rewritten + 1) << Dump(terminal);
  EXPECT_EQ(terminal.Transcript().find("Runtime error"), std::string::npos);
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

}  // namespace
}  // namespace restamp_test
