// The console as a shell and a window treat it: a job stopped and continued
// with fg, a window resized during the dialogue, a signal that ends the
// process, a signal ignored since the start, and a terminal that takes no
// more output when the run is told to end.
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "file_base.h"
#include "run_screen.h"
#include "terminal_harness.h"

namespace restamp_test {
namespace {

constexpr char kBreakKey[] = "\x1c";  // Ctrl-\, the terminal's quit key
constexpr char kHalfTyped[] = "-> FileB";

class ShellTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Up to the base prompt with half a base typed: the cursor stands mid-row.
::testing::AssertionResult AtHalfTypedBase(TerminalHarness& terminal) {
  for (auto [prompt, keys] : {std::pair{kConsent, "y"}, {kBasePrompt, "FileB"},
                              {kHalfTyped, ""}}) {
    if (!terminal.WaitForText(prompt)) {
      return ::testing::AssertionFailure() << "no \"" << prompt << "\"\n"
                                           << Dump(terminal);
    }
    terminal.Type(keys);
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// A signal whose default ends the process: the terminal given back, then the
// process ended by that very signal.

// A signal, by the name its test takes.
struct NamedSignal {
  const char* name;
  int signal;
};

void PrintTo(const NamedSignal& c, std::ostream* out) { *out << c.name; }

class EndingSignalTest : public ShellTest,
                         public ::testing::WithParamInterface<NamedSignal> {};

TEST_P(EndingSignalTest, GivesTheTerminalBackThenEndsByTheSignal) {
  // No core files from the signals whose default dumps one.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit no_core{0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  ProgramRun run(dir_.Path(), 25);
  TerminalHarness& terminal = run.Terminal();
  ASSERT_TRUE(AtHalfTypedBase(terminal));
  const int row = terminal.FindRow(kHalfTyped);

  terminal.SendSignal(GetParam().signal);
  const auto status = run.Finish();
  ::setrlimit(RLIMIT_CORE, &core);

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(terminal);
  EXPECT_EQ(*status, (ExitStatus{false, -1, GetParam().signal}));
  EXPECT_EQ(terminal.RowText(row), kHalfTyped) << Dump(terminal);
  EXPECT_EQ(terminal.Cursor(), (Position{row + 1, 1})) << Dump(terminal);
  EXPECT_TRUE(StartsClean(terminal));
  EXPECT_TRUE(GaveTheTerminalBack(terminal));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignalTest,
    ::testing::Values(NamedSignal{"Usr1", SIGUSR1}, NamedSignal{"Usr2", SIGUSR2},
                      NamedSignal{"Alrm", SIGALRM}, NamedSignal{"Vtalrm", SIGVTALRM},
                      NamedSignal{"Prof", SIGPROF}, NamedSignal{"Xcpu", SIGXCPU},
                      NamedSignal{"Io", SIGIO}, NamedSignal{"Pwr", SIGPWR},
                      NamedSignal{"Stkflt", SIGSTKFLT}, NamedSignal{"Sys", SIGSYS},
                      NamedSignal{"Trap", SIGTRAP}, NamedSignal{"Abrt", SIGABRT},
                      NamedSignal{"Segv", SIGSEGV}, NamedSignal{"Bus", SIGBUS},
                      NamedSignal{"Fpe", SIGFPE}, NamedSignal{"Ill", SIGILL},
                      NamedSignal{"Rtmin", SIGRTMIN}, NamedSignal{"Rtmax", SIGRTMAX}),
    [](const auto& info) { return std::string(info.param.name); });

// An exception nobody catches ends the process through std::terminate: the
// terminal is given back first, and the process ends by SIGABRT.
TEST_F(ShellTest, TerminateGivesTheTerminalBackThenAborts) {
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit no_core{0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  RunOptions options;
  options.argv = {TERMINATE_RUNNER};
  options.working_directory = dir_.Path();
  options.environment = {"LC_ALL=C.UTF-8"};
  TerminalHarness terminal(options);
  ASSERT_TRUE(terminal.WaitForText("Press a key: ")) << Dump(terminal);

  terminal.Type("x");
  const auto status = terminal.WaitExit();
  ::setrlimit(RLIMIT_CORE, &core);

  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(terminal);
  EXPECT_EQ(*status, (ExitStatus{false, -1, SIGABRT}));
  EXPECT_EQ(terminal.RowText(1), "Press a key:");
  // The runtime's own message comes after the giving back, on a line of its
  // own at column 1.
  EXPECT_EQ(terminal.RowText(2).rfind("terminate called", 0), 0u) << Dump(terminal);
  EXPECT_TRUE(GaveTheTerminalBack(terminal));
}

// ---------------------------------------------------------------------------
// A signal ignored when the program was started (SIGHUP under nohup, SIGINT
// in a background job, SIGQUIT under a menu's trap) stays ignored when it is
// sent: the dialogue goes on, and the break key still ends it, SIGQUIT from
// the terminal's own quit key though ignored.

class IgnoredSignalTest : public ShellTest,
                          public ::testing::WithParamInterface<NamedSignal> {};

TEST_P(IgnoredSignalTest, StaysIgnored) {
  RunOptions options;
  options.argv = {"/usr/bin/env", std::string("--ignore-signal=") + GetParam().name,
                  RESTAMP_PATH};
  options.working_directory = dir_.Path();
  options.environment = {"LC_ALL=C.UTF-8"};
  TerminalHarness terminal(options);
  ASSERT_TRUE(AtHalfTypedBase(terminal));

  terminal.SendSignal(GetParam().signal);
  terminal.Type("ase");

  ASSERT_TRUE(terminal.WaitForText("-> FileBase")) << Dump(terminal);
  EXPECT_TRUE(terminal.Running());
  EXPECT_EQ(terminal.FindRow("^C"), 0) << Dump(terminal);
  terminal.Type(kBreakKey);
  const auto status = terminal.WaitExit();
  ASSERT_TRUE(status.has_value()) << "still running\n" << Dump(terminal);
  EXPECT_EQ(*status, ExitedWith(255));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest,
                         ::testing::Values(NamedSignal{"HUP", SIGHUP},
                                           NamedSignal{"INT", SIGINT},
                                           NamedSignal{"QUIT", SIGQUIT},
                                           NamedSignal{"TERM", SIGTERM},
                                           NamedSignal{"USR1", SIGUSR1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Output stopped by flow control: one SIGTERM still ends the run with 255,
// within the end's bound of 2 s (waited for here with a wide margin), and
// the terminal's modes are given back.

enum class Stall { WhileWaitingForAKey, InAnEchosWrite };

void PrintTo(Stall stall, std::ostream* out) {
  *out << (stall == Stall::WhileWaitingForAKey ? "while waiting for a key"
                                               : "in an echo's write");
}

class StalledTerminalTest : public ShellTest,
                            public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledTerminalTest, OneSigtermEndsWith255WithinTheBound) {
  ProgramRun run(dir_.Path(), 25);
  TerminalHarness& terminal = run.Terminal();
  ASSERT_TRUE(AtHalfTypedBase(terminal));

  terminal.StopOutput();
  if (GetParam() == Stall::InAnEchosWrite) {
    terminal.Type("a");  // its echo waits for the terminal
    terminal.WaitUntil([] { return false; }, milliseconds{300});
  }
  terminal.SendSignal(SIGTERM);
  const auto status = terminal.WaitExit(milliseconds{10000});
  terminal.ResumeOutput();

  ASSERT_TRUE(status.has_value()) << "still running with its output stopped";
  EXPECT_EQ(*status, ExitedWith(255));
  EXPECT_TRUE(SameModes(terminal.Termios(), terminal.InitialTermios()));
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledTerminalTest,
                         ::testing::Values(Stall::WhileWaitingForAKey,
                                           Stall::InAnEchosWrite),
                         [](const auto& info) {
                           return info.param == Stall::WhileWaitingForAKey
                                      ? "WhileWaitingForAKey"
                                      : "InAnEchosWrite";
                         });

// ---------------------------------------------------------------------------
// A job stopped from outside under an interactive shell, then continued
// with fg: the run's modes and its screen are back as before the stop.

class JobControlTest : public ShellTest, public ::testing::WithParamInterface<int> {};

TEST_P(JobControlTest, ContinuedWithFgTheRunTakesItsModesAndItsScreenAgain) {
  RunOptions options;
  options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  options.working_directory = dir_.Path();
  options.environment = {"LC_ALL=C.UTF-8", "PS1=$ ", "HISTFILE=/dev/null"};
  TerminalHarness shell(options);
  ASSERT_TRUE(shell.WaitForText("$ ")) << Dump(shell);
  shell.Type(std::string(RESTAMP_PATH) + "\r");
  ASSERT_TRUE(AtHalfTypedBase(shell));
  const ScreenCells before = CellsOf(shell);
  const termios run_modes = shell.Termios();

  shell.SignalForeground(GetParam());
  ASSERT_TRUE(shell.WaitForText("Stopped")) << Dump(shell);
  if (GetParam() == SIGTSTP) {
    // Given back before the stop: the shell writes in the default colours.
    const CellInfo cell = shell.Cell(shell.FindRow("Stopped"), 1);
    EXPECT_TRUE(cell.foreground.is_default) << "colour " << cell.PcForeground();
  }
  shell.Type("fg\r");

  EXPECT_TRUE(shell.WaitUntil([&] { return CellsOf(shell) == before; }))
      << SameCells(CellsOf(shell), before).message() << Dump(shell);
  EXPECT_TRUE(SameModes(shell.Termios(), run_modes)) << "the shell's modes stayed";
  // Keys go to the run again one at a time, echoed once, by the run.
  shell.Type("ase");
  ASSERT_TRUE(shell.WaitForText("-> FileBase")) << Dump(shell);
  EXPECT_EQ(shell.RowText(shell.FindRow("-> FileBase")), "-> FileBase");
  shell.Type(kBreakKey);
  ASSERT_TRUE(shell.WaitForText("-> FileBase^C")) << Dump(shell);
  ASSERT_TRUE(shell.WaitForText("$ ")) << Dump(shell);
  shell.Type("exit\r");
  EXPECT_TRUE(shell.WaitExit().has_value());
}

INSTANTIATE_TEST_SUITE_P(Stops, JobControlTest, ::testing::Values(SIGSTOP, SIGTSTP),
                         [](const auto& info) {
                           return info.param == SIGSTOP ? "Sigstop" : "Sigtstp";
                         });

// ---------------------------------------------------------------------------
// A window resized at the base prompt shows a view of the run's 80 x 25
// screen; typing goes on; back at 80 x 25 it shows what an unresized run
// shows, cell for cell, and the run goes on: a resize is no break.

TEST_F(ShellTest, AResizedWindowShowsAViewAndBackAtItsSizeTheWholeScreen) {
  ScreenCells unresized;
  {
    ProgramRun run(dir_.Path(), 25);
    ASSERT_TRUE(AtHalfTypedBase(run.Terminal()));
    run.Terminal().Type("ase");
    ASSERT_TRUE(run.Terminal().WaitForText("-> FileBase"));
    unresized = CellsOf(run.Terminal());
  }
  ProgramRun run(dir_.Path(), 25);
  TerminalHarness& terminal = run.Terminal();
  ASSERT_TRUE(AtHalfTypedBase(terminal));
  const std::string title = terminal.RowText(1);
  const std::string consent = terminal.RowText(5);
  const std::string description = terminal.RowText(3);
  ASSERT_GT(description.size(), 60u);

  // Fewer columns: the left ones.
  terminal.Resize(60, 15);
  terminal.Type("as");
  EXPECT_TRUE(terminal.WaitForText("-> FileBas")) << Dump(terminal);
  std::string left = description.substr(0, 60);
  while (left.back() == ' ') left.pop_back();
  EXPECT_EQ(terminal.RowText(3), left);
  EXPECT_EQ(terminal.RowText(12), "-> FileBas");
  // Fewer rows than the cursor's: its row at the bottom, those above it.
  terminal.Resize(60, 8);
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.RowText(8) == "-> FileBas"; }))
      << Dump(terminal);
  EXPECT_EQ(terminal.RowText(1), consent);
  EXPECT_EQ(terminal.Cursor(), (Position{8, 11}));
  // More of both: the whole screen, blanks around it.
  terminal.Resize(100, 30);
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.RowText(1) == title; }))
      << Dump(terminal);
  EXPECT_EQ(terminal.RowText(12), "-> FileBas");
  EXPECT_EQ(terminal.Cursor(), (Position{12, 11}));
  for (int row : {1, 12, 26, 30}) {
    EXPECT_TRUE(terminal.Cell(row, 81).background.is_default) << row;
  }
  terminal.Resize(80, 25);
  terminal.Type("e");

  EXPECT_TRUE(terminal.WaitUntil([&] { return CellsOf(terminal) == unresized; }))
      << SameCells(CellsOf(terminal), unresized).message() << Dump(terminal);
  terminal.Type("\r");
  ASSERT_TRUE(run.Answer(kMonthPrompt, "12\r"));
  ASSERT_TRUE(run.Answer(kDayPrompt, "31\r"));
  ASSERT_TRUE(run.Answer(kYearPrompt, "1994\r"));
  ASSERT_TRUE(run.Answer(kConfirm, "n"));
  EXPECT_TRUE(run.EndsWith(0));
}

}  // namespace
}  // namespace restamp_test
