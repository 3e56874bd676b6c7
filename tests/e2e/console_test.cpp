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

}  // namespace
}  // namespace restamp_test
