// Runs a whole program on a real pseudo-terminal, as its controlling
// terminal, and reads everything it writes into a libvterm screen, so a test
// sees what an operator would see: texts, colours, cursor, bells.
//
// Rows and columns are 1-based, row 1 at the top, as the program counts them.
// Waits pump the program's output into the screen until their condition
// holds, the timeout passes, or the program has ended and nothing more comes.
// The parent keeps the pty's slave side open, so no output is lost when the
// program exits and Termios() can still read the modes it left behind.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace restamp_test {

using std::chrono::milliseconds;

// Generous on purpose: a loaded machine must not make a test fail.
inline constexpr milliseconds kDefaultWait{20000};

struct RunOptions {
  std::vector<std::string> argv;   // argv[0] is the program's path
  std::string working_directory;   // empty: the test's own
  std::optional<std::string> stdin_path;   // e.g. "/dev/null"
  std::optional<std::string> stdout_path;  // created or truncated
  int columns = 80;
  int rows = 25;
  // "NAME=value" entries that replace the test's own (LC_ALL=C.UTF-8).
  std::vector<std::string> environment;
  std::optional<std::string> stderr_path;  // created or truncated
};

// A cell colour: the terminal's default, or an ANSI palette index 0-15
// (SGR 30-37 / 40-47 give 0-7, 90-97 / 100-107 give 8-15).
struct Colour {
  bool is_default = true;
  int index = -1;  // valid when !is_default; -1 for a direct RGB colour
  bool operator==(const Colour&) const = default;
};

// The PC colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, 8-15 their bright forms) that the program asked for,
// from the ANSI colour it sent; -1 for the default colour or an RGB one.
int PcColour(const Colour& colour);

struct CellInfo {
  std::string text;  // UTF-8; a blank cell reads as " "
  Colour foreground;
  Colour background;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  int PcForeground() const { return PcColour(foreground); }
  int PcBackground() const { return PcColour(background); }
};

struct Position {
  int row = 0;
  int column = 0;
  bool operator==(const Position&) const = default;
};

// How the program ended: its exit code, or the signal that killed it.
struct ExitStatus {
  bool exited = false;  // true: `code` holds the exit code
  int code = -1;
  int signal = 0;  // when killed by a signal
  bool operator==(const ExitStatus&) const = default;
};
std::string Describe(const ExitStatus& status);
inline ExitStatus ExitedWith(int code) { return ExitStatus{true, code, 0}; }

// For GoogleTest's failure messages.
void PrintTo(const ExitStatus& status, std::ostream* out);
void PrintTo(const Position& position, std::ostream* out);

class TerminalHarness {
 public:
  // Starts the program at once; a failure to start fails the construction
  // with std::runtime_error (exec errors included).
  explicit TerminalHarness(RunOptions options);
  // Kills the program's process group if it still runs, and reaps it.
  ~TerminalHarness();
  TerminalHarness(const TerminalHarness&) = delete;
  TerminalHarness& operator=(const TerminalHarness&) = delete;

  // Sends bytes as typed keys: "\r" is Enter, "\x1b" Esc, "\x7f" Backspace.
  void Type(std::string_view bytes);

  // True once the screen shows the text somewhere (within one row).
  bool WaitForText(std::string_view text, milliseconds timeout = kDefaultWait);
  // True once the predicate holds; it is tested after each chunk of output.
  bool WaitUntil(const std::function<bool()>& done,
                 milliseconds timeout = kDefaultWait);
  // The exit status once the program has ended, its output all read; none
  // if it still runs after the timeout.
  std::optional<ExitStatus> WaitExit(milliseconds timeout = kDefaultWait);
  bool Running();

  // One row, trailing blanks dropped.
  std::string RowText(int row) const;
  // Every row, trailing blanks dropped, each followed by "\n".
  std::string ScreenText() const;
  // One row with its trailing blanks, so a prompt ending in a blank is found.
  std::string FullRowText(int row) const;
  // The first row (from the top) holding the text, trailing blanks
  // included, or 0.
  int FindRow(std::string_view text) const;
  CellInfo Cell(int row, int column) const;
  Position Cursor() const;
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  int BellCount() const { return bells_; }
  // Every byte the program wrote to the terminal, in order.
  const std::string& Transcript() const { return transcript_; }

  // The pty's modes now (after the program's end: what it left behind),
  // and as they were before the program started.
  termios Termios() const;
  const termios& InitialTermios() const { return initial_termios_; }

  // What the next program on the terminal (a shell) writes after the run,
  // through the modes the run left behind; pumped into the screen.
  void WriteAfterRun(std::string_view bytes);

  // Bytes typed but never read: what the next program would get.
  int PendingInput() const;

  // The terminal goes away, as when its window is closed: the master side
  // is closed, which hangs the line up. No more output is read after this.
  void HangUp();

  // The window takes a new size: the kernel tells the foreground process
  // group (SIGWINCH), and the screen keeps what fits, as a terminal's would.
  // Output still in flight is read first, at the old size.
  void Resize(int columns, int rows);

  // Output flow control on the program's side of the pty, as XOFF and XON
  // do: while stopped, the program's writes to the terminal wait.
  void StopOutput();
  void ResumeOutput();

  // To the program's whole process group.
  void SendSignal(int signal);
  // To the terminal's foreground process group (the job a shell started).
  void SignalForeground(int signal);
  pid_t Pid() const { return pid_; }

 private:
  void Start(const RunOptions& options);
  // What the destructor gives back; also run when the constructor throws.
  void Release();
  bool PumpOnce(milliseconds timeout);
  void Feed(const char* bytes, std::size_t length);
  void Reap(bool block);
  static int OnBell(void* user);
  static void OnOutput(const char* bytes, std::size_t length, void* user);

  int rows_;
  int columns_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  termios initial_termios_{};
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string transcript_;
  int bells_ = 0;
};

// A copy of the screen as text, with the cursor, for failure messages.
std::string Dump(const TerminalHarness& terminal);

}  // namespace restamp_test
