/*
 * Runs a program on a pseudo-terminal and keeps the screen it draws in libvterm, so that a test
 * can type, wait and look at cells. Start opens the pty, sets up the screen and forks; the child
 * reports a failed start through a pipe. Output moves only when a method pumps it: PumpOnce reads
 * the master and Feed hands the bytes to both transcript and screen, so the screen is as old as
 * the last pump. The harness keeps the slave open as well, to read the terminal's state even after
 * the program has ended.
 */
#include "terminal_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

// POSIX has no header that must declare this, so the program does.
extern char** environ;

namespace restamp_test {
namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, output still in flight through the pty is
// taken as complete once the line has been quiet this long.
constexpr milliseconds kQuietAfterExit{300};
// The program's end does not wake the poll, since the harness holds the slave open; short slices
// let WaitUntil notice it soon.
constexpr milliseconds kPollSlice{100};

// To be called straight after the call that failed, while errno still holds its reason.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// U+2550, for example, takes the third branch and becomes the bytes E2 95 90.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The default is tested first because libvterm marks it by a flag beside the colour's kind, so a
// default colour may also look indexed. A direct RGB colour gets index -1, which PcColour can't
// map.
Colour ColourOf(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
    return Colour{};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Colour{false, c.indexed.idx};
  return Colour{false, -1};
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Everything the child needs, built before fork: after it only
// async-signal-safe calls are made.
struct ChildPlan {
  // argv and env point into these strings. Moving the plan keeps the pointers good, as a moved
  // vector hands over its storage; a copy would still point into the plan it came from.
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
  std::vector<std::string> env_text;
  std::vector<char*> env;
  std::string slave_name;
  RunOptions options;
};

[[noreturn]] void ReportAndExit(int pipe_fd, const char* stage) {
  // Saved before anything else can change it.
  int error = errno;
  char message[128];
  int n = 0;
  // The stage is cut at 100 characters and the whole at 127, within the buffer. A typical message
  // is "exec:No such file or directory".
  for (const char* p = stage; *p && n < 100; ++p) message[n++] = *p;
  message[n++] = ':';
  const char* text = std::strerror(error);  // glibc's is safe enough here
  for (const char* p = text; *p && n < 127; ++p) message[n++] = *p;
  (void)!::write(pipe_fd, message, n);
  ::_exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan, int pipe_fd) {
  // The signal mask and ignored signals outlive exec, so without this reset the program would
  // inherit whatever the test runner had set.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTSTP, SIGCHLD})
    ::signal(s, SIG_DFL);
  // Only a session leader without a terminal can take one by TIOCSCTTY. The new session also makes
  // the child's pid its group's number, on which every kill of -pid_ relies.
  if (::setsid() < 0) ReportAndExit(pipe_fd, "setsid");
  int slave = ::open(plan.slave_name.c_str(), O_RDWR);
  if (slave < 0) ReportAndExit(pipe_fd, "open slave");
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) ReportAndExit(pipe_fd, "TIOCSCTTY");
  for (int fd = 0; fd <= 2; ++fd)
    if (::dup2(slave, fd) < 0) ReportAndExit(pipe_fd, "dup2");
  // If the slave itself landed on 0, 1 or 2, closing it would take away a standard stream.
  if (slave > 2) ::close(slave);
  // The redirections come after the pty is in place, so streams not redirected stay on it, and it
  // remains the controlling terminal in any case.
  if (plan.options.stdin_path) {
    int in = ::open(plan.options.stdin_path->c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0) ReportAndExit(pipe_fd, "stdin");
    if (in > 2) ::close(in);
  }
  if (plan.options.stdout_path) {
    int out = ::open(plan.options.stdout_path->c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0) ReportAndExit(pipe_fd, "stdout");
    if (out > 2) ::close(out);
  }
  if (plan.options.stderr_path) {
    int err = ::open(plan.options.stderr_path->c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, 2) < 0) ReportAndExit(pipe_fd, "stderr");
    if (err > 2) ::close(err);
  }
  // Done after the redirections, so their relative paths are resolved from the test's directory,
  // while a relative argv[0] is resolved from the new one.
  if (!plan.options.working_directory.empty() &&
      ::chdir(plan.options.working_directory.c_str()) < 0)
    ReportAndExit(pipe_fd, "chdir");
  ::execve(plan.argv[0], plan.argv.data(), plan.env.data());
  // Reached only when execve fails, for on success it does not return.
  ReportAndExit(pipe_fd, "exec");
}

#ifdef RESTAMP_SANITIZE
constexpr bool kUnderSanitizers = true;
#else
constexpr bool kUnderSanitizers = false;
#endif

// The program handles SIGSEGV, SIGBUS and SIGFPE itself (it gives the
// terminal back, then ends by the signal); under the sanitizers the address
// sanitizer's own handler would take their place.
void LeaveDeadlySignalsToTheProgram(std::vector<std::string>& env) {
  constexpr std::string_view kName = "ASAN_OPTIONS=";
  constexpr std::string_view kOptions =
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
  for (std::string& entry : env) {
    if (entry.starts_with(kName)) {
      entry += ":";
      entry += kOptions;
      return;
    }
  }
  env.push_back(std::string(kName) + std::string(kOptions));
}

ChildPlan MakePlan(const RunOptions& options, const std::string& slave_name) {
  ChildPlan plan;
  plan.options = options;
  plan.slave_name = slave_name;
  plan.argv_text = options.argv;
  // Pointers are taken only once argv_text is complete, since a growing vector would move its
  // strings; env below follows the same order.
  for (auto& a : plan.argv_text) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  // Tells which inherited entries to leave out. The name is compared with its "=", so "LANG=" does
  // not match "LANGUAGE="; each of the test's own entries must therefore have the form NAME=value.
  // COLUMNS and LINES go because they could override the size set on the pty.
  auto replaced = [&](std::string_view entry) {
    for (const std::string& own : options.environment) {
      const auto name = own.substr(0, own.find('=') + 1);
      if (entry.starts_with(name)) return true;
    }
    return entry.starts_with("TERM=") || entry.starts_with("COLUMNS=") ||
           entry.starts_with("LINES=");
  };
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!replaced(entry)) plan.env_text.emplace_back(entry);
  }
  plan.env_text.emplace_back("TERM=xterm");
  for (const std::string& own : options.environment) plan.env_text.push_back(own);
  if (kUnderSanitizers) LeaveDeadlySignalsToTheProgram(plan.env_text);
  for (auto& e : plan.env_text) plan.env.push_back(e.data());
  plan.env.push_back(nullptr);
  return plan;
}

}  // namespace

// ANSI 12, bright blue, keeps its brightness bit 8 and maps 4 to 1, giving 9. Default, RGB and
// palette colours above 15 have no counterpart and give -1.
int PcColour(const Colour& colour) {
  if (colour.is_default || colour.index < 0 || colour.index > 15) return -1;
  // ANSI orders red before blue, the PC blue before red: the map swaps
  // 1 and 4, 3 and 6, and is its own inverse.
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (colour.index & 8) | kAnsiToPc[colour.index & 7];
}

std::string Describe(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  return "killed by signal " + std::to_string(status.signal);
}

void PrintTo(const ExitStatus& status, std::ostream* out) {
  *out << Describe(status);
}

void PrintTo(const Position& position, std::ostream* out) {
  *out << "row " << position.row << ", column " << position.column;
}

TerminalHarness::TerminalHarness(RunOptions options)
    : rows_(options.rows), columns_(options.columns) {
  // A constructor that throws runs no destructor: give back here what was
  // taken so far (the pty, the libvterm screen, the child).
  try {
    Start(options);
  } catch (...) {
    Release();
    throw;
  }
}

void TerminalHarness::Start(const RunOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("no program to run");
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (::grantpt(master_) < 0 || ::unlockpt(master_) < 0) Fail("grantpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname");
  winsize size{};
  // Set before the child exists, so the first size it asks for is already right.
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  if (::ioctl(master_, TIOCSWINSZ, &size) < 0) Fail("TIOCSWINSZ");
  // While this descriptor is open, the master gives no EIO when the program ends, so its last
  // output can be drained without a special case.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) Fail("open slave");
  // Taken before the fork, so it holds the settings as they were before the program could change
  // them.
  if (::tcgetattr(slave_, &initial_termios_) < 0) Fail("tcgetattr");

  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  // libvterm keeps `this` for its callbacks, so the harness must stay at one address while the
  // screen lives.
  vterm_output_set_callback(vterm_, &TerminalHarness::OnOutput, this);
  screen_ = vterm_obtain_screen(vterm_);
  // Static because libvterm keeps the pointer, not a copy; the callbacks left null are not called.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.bell = &TerminalHarness::OnBell;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);

  ChildPlan plan = MakePlan(options, name);
  int report[2];
  // Close-on-exec turns the pipe into a signal: a successful exec closes the child's end and the
  // read below returns 0, while a failure sends its message first. By the time Start returns, the
  // child has also made its own session.
  if (::pipe2(report, O_CLOEXEC) < 0) Fail("pipe2");
  pid_ = ::fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    ::close(report[0]);
    RunChild(plan, report[1]);
  }
  ::close(report[1]);
  char message[256];
  ssize_t n;
  do n = ::read(report[0], message, sizeof message - 1);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) {
    // Collects the failed child and sets status_, so the Release that follows the throw has
    // nothing to kill.
    Reap(true);
    throw std::runtime_error("cannot start " + options.argv[0] + ": " +
                             std::string(message, static_cast<size_t>(n)));
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TerminalHarness::~TerminalHarness() { Release(); }

// Serves both the destructor and a constructor that failed halfway, so each resource is tested
// before it is given back. The whole process group is killed, the program's children in it
// included.
void TerminalHarness::Release() {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    // Blocking here is bounded in practice by SIGKILL, which the program can't catch or ignore.
    Reap(true);
  }
  if (vterm_) vterm_free(vterm_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  vterm_ = nullptr;
  master_ = slave_ = -1;
}

// Bytes written to the master arrive as typed keys, so the line settings apply to them. A short
// write is carried on from where it stopped.
void TerminalHarness::Type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      PumpOnce(milliseconds{10});  // the program may be waiting to write
      continue;
    }
    if (n < 0) Fail("write to pty");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Waits up to the timeout for output, then reads until none is left. False means nothing came in
// that time, so calling it in a loop waits until the line has been quiet for that long.
bool TerminalHarness::PumpOnce(milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  bool got = false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      Feed(buffer, static_cast<size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained for now; EIO cannot come while slave_ is open
  }
  return got;
}

void TerminalHarness::Feed(const char* bytes, std::size_t length) {
  transcript_.append(bytes, length);
  // libvterm keeps its parsing state between calls, so an escape sequence split across two reads
  // is still understood. It may call OnBell and OnOutput from in here.
  vterm_input_write(vterm_, bytes, length);
}

void TerminalHarness::Reap(bool block) {
  // Once the status is known the pid is not waited for again, as the system may give the number to
  // another process.
  if (pid_ <= 0 || status_) return;
  int raw = 0;
  pid_t r;
  do r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  // waitpid gives 0 when the child still runs and WNOHANG is set.
  if (r != pid_) return;
  if (WIFEXITED(raw)) status_ = ExitStatus{true, WEXITSTATUS(raw), 0};
  else if (WIFSIGNALED(raw)) status_ = ExitStatus{false, -1, WTERMSIG(raw)};
}

bool TerminalHarness::Running() {
  Reap(false);
  return !status_;
}

// The condition is tested before the clock, so even a timeout of zero tests it once. When the
// program has ended, the remaining output is drained and the condition gets one last test; that
// draining may run past the deadline.
bool TerminalHarness::WaitUntil(const std::function<bool()>& done,
                                milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (!Running()) {
      while (PumpOnce(kQuietAfterExit)) {
      }
      return done();
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // With 250 ms left the polls last at most 100, 100 and 50 ms.
    PumpOnce(std::min(left, kPollSlice));
  }
}

bool TerminalHarness::WaitForText(std::string_view text, milliseconds timeout) {
  // Only text within a single row is found, not text that wraps onto the next.
  return WaitUntil([&] { return FindRow(text) != 0; }, timeout);
}

std::optional<ExitStatus> TerminalHarness::WaitExit(milliseconds timeout) {
  WaitUntil([&] { return !Running(); }, timeout);
  if (!status_) return std::nullopt;
  // WaitUntil returns as soon as its condition holds, before any draining of its own, so the last
  // output is taken in here.
  while (PumpOnce(kQuietAfterExit)) {
  }
  return status_;
}

std::string TerminalHarness::RowText(int row) const {
  return TrimRight(FullRowText(row));
}

// Rows and columns count from 1 here and from 0 in libvterm. The result is UTF-8, so a byte offset
// in it is a column only while the text before it is ASCII.
std::string TerminalHarness::FullRowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    if (cell.chars[0] == 0) {
      text += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        AppendUtf8(text, cell.chars[i]);
    }
    // A character two cells wide at column 5 makes the next one read column 7, skipping the cell
    // it covers.
    if (cell.width > 1) column += cell.width - 1;
  }
  return text;
}

std::string TerminalHarness::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += RowText(row) + "\n";
  return text;
}

// Searches rows with their trailing blanks, so text that ends in spaces can match. Rows count from
// 1, which leaves 0 free for "not found".
int TerminalHarness::FindRow(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row)
    if (FullRowText(row).find(text) != std::string::npos) return row;
  return 0;
}

CellInfo TerminalHarness::Cell(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  CellInfo info;
  // A cell never written reads as a space, as it does in the row texts.
  if (cell.chars[0] == 0) info.text = " ";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
    AppendUtf8(info.text, cell.chars[i]);
  info.foreground = ColourOf(cell.fg, true);
  info.background = ColourOf(cell.bg, false);
  info.bold = cell.attrs.bold;
  info.blink = cell.attrs.blink;
  info.reverse = cell.attrs.reverse;
  return info;
}

Position TerminalHarness::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return Position{pos.row + 1, pos.col + 1};
}

// Asks through the harness's own slave descriptor, so it answers after the program has ended too.
termios TerminalHarness::Termios() const {
  termios now{};
  if (::tcgetattr(slave_, &now) < 0) Fail("tcgetattr");
  return now;
}

// Writes on the slave, as a program would, so the bytes pass through the terminal's output
// settings before they reach the screen.
void TerminalHarness::WriteAfterRun(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(slave_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write to the pty's slave");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  while (PumpOnce(milliseconds{50})) {
  }
}

int TerminalHarness::PendingInput() const {
  int waiting = 0;
  if (::ioctl(slave_, FIONREAD, &waiting) < 0) Fail("FIONREAD");
  return waiting;
}

// Closing the only master hangs up the terminal, as a lost connection would. Nothing can be typed
// or read afterwards.
void TerminalHarness::HangUp() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;  // polls on -1 just wait, so WaitExit still reaps
}

void TerminalHarness::Resize(int columns, int rows) {
  // Output drawn for the old size has to reach the screen before the screen changes shape.
  while (PumpOnce(milliseconds{50})) {
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // Resized ahead of the ioctl, which sends SIGWINCH: the program may redraw at once, and that
  // must meet a screen of the new size. libvterm takes rows first, this method columns first.
  vterm_set_size(vterm_, rows, columns);
  rows_ = rows;
  columns_ = columns;
  if (::ioctl(master_, TIOCSWINSZ, &size) < 0) Fail("TIOCSWINSZ");
}

void TerminalHarness::StopOutput() {
  if (::tcflow(slave_, TCOOFF) < 0) Fail("tcflow TCOOFF");
}

void TerminalHarness::ResumeOutput() {
  if (::tcflow(slave_, TCOON) < 0) Fail("tcflow TCOON");
}

// Reaches whichever group holds the terminal, as a key such as Ctrl-C would; that may be a job the
// program started, whereas SendSignal goes to the program's own group.
void TerminalHarness::SignalForeground(int signal) {
  // The master side answers for the slave's foreground process group.
  const pid_t group = ::tcgetpgrp(master_);
  if (group <= 0) Fail("tcgetpgrp");
  ::kill(-group, signal);
}

void TerminalHarness::SendSignal(int signal) {
  // After the program has been reaped nothing is sent, since its number may belong to others by
  // then.
  if (pid_ > 0 && !status_) ::kill(-pid_, signal);
}

int TerminalHarness::OnBell(void* user) {
  ++static_cast<TerminalHarness*>(user)->bells_;
  return 1;
}

// The terminal's answers (cursor reports and the like) go back to the
// program, as a real terminal's would.
void TerminalHarness::OnOutput(const char* bytes, std::size_t length,
                               void* user) {
  auto* self = static_cast<TerminalHarness*>(user);
  while (length > 0) {
    ssize_t n = ::write(self->master_, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    // An answer that does not fit in the queue is dropped. Pumping here, as Type does, would enter
    // libvterm again while it is still inside the call that led here.
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

std::string Dump(const TerminalHarness& terminal) {
  std::string text = "screen (cursor at row " +
                     std::to_string(terminal.Cursor().row) + ", column " +
                     std::to_string(terminal.Cursor().column) + "):\n";
  for (int row = 1; row <= terminal.Rows(); ++row) {
    char number[16];
    // Row 3 starts with " 3|", so the rows line up up to 99.
    std::snprintf(number, sizeof number, "%2d|", row);
    text += number + terminal.RowText(row) + "\n";
  }
  return text;
}

}  // namespace restamp_test
