#include "console/posix/terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/break_source.h"
#include "console/posix/handback.h"
#include "console/renderer.h"

namespace console {
namespace {

constexpr int kLargestSide = 1000;
constexpr cc_t kCtrlBackslash = 034;
// Once the break is being acted on, what is left to write (the caret-C
// line, the giving back) has this long in all; a terminal that takes no
// output (flow control, a stalled link) must not hold up the end.
constexpr std::int64_t kEndWriteBoundMs = 2000;

std::int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

termios RunModes(const termios& found) {
  termios run = found;
  // No CR to LF on input: Enter must arrive as 13. No XON/XOFF: Ctrl-S and
  // Ctrl-Q are keys of the editor, not flow control. 8-bit clean for UTF-8.
  run.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  // No output processing: LF must not become CR LF, the console places the
  // cursor itself.
  run.c_oflag &= ~OPOST;
  // Keys one at a time, unechoed, with no ^V literal-next or other extras.
  // ISIG stays so that the quit key still raises a signal, and NOFLSH keeps
  // the keys typed ahead when it does.
  run.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  run.c_lflag |= ISIG | NOFLSH;
  // Ctrl-C and Ctrl-Z are ordinary keys (3 and 26); Ctrl-\ plays Ctrl-Break.
  run.c_cc[VINTR] = _POSIX_VDISABLE;
  run.c_cc[VSUSP] = _POSIX_VDISABLE;
  run.c_cc[VQUIT] = kCtrlBackslash;
  run.c_cc[VMIN] = 1;
  run.c_cc[VTIME] = 0;
  return run;
}

std::unique_ptr<Terminal> OpenTerminal(TerminalUse use, std::string& reason) {
  auto terminal = std::make_unique<PosixTerminal>();
  if (!terminal->Open(reason)) return nullptr;
  if (use == TerminalUse::Dialogue && !terminal->Examine(reason)) return nullptr;
  return terminal;
}

bool PosixTerminal::Open(std::string& reason) {
  tty_.Reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty_.IsOpen()) {
    reason = std::string("/dev/tty: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool PosixTerminal::Examine(std::string& reason) {
  if (::tcgetattr(tty_.Get(), &found_) != 0) {
    reason = std::string("/dev/tty: ") + std::strerror(errno);
    return false;
  }
  // Only the controlling terminal, which /dev/tty is, tells its session.
  is_standard_output_ = ::isatty(STDOUT_FILENO) && ::tcgetsid(STDOUT_FILENO) != -1;
  size_ = ReadSize();
  return true;
}

ViewSize PosixTerminal::ReadSize() const {
  winsize size{};
  ViewSize view{kPlainWidth, kPlainHeight};
  if (::ioctl(tty_.Get(), TIOCGWINSZ, &size) != 0) return view;
  if (size.ws_col > 0 && size.ws_col <= kLargestSide) view.width = size.ws_col;
  if (size.ws_row > 0 && size.ws_row <= kLargestSide) view.height = size.ws_row;
  return view;
}

int PosixTerminal::SetModes(const termios& modes) {
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead must survive. Once the end
  // is hurried, TCSANOW: waiting for output to drain could take forever.
  int when = write_deadline_ ? TCSANOW : TCSADRAIN;
  int rc;
  while ((rc = ::tcsetattr(tty_.Get(), when, &modes)) != 0 && errno == EINTR) {
    if (BreakPending()) when = TCSANOW;
  }
  return rc;
}

void PosixTerminal::Take(fs::SystemEncoding encoding) {
  KeyDecoderSetup setup;
  setup.utf8 = encoding == fs::SystemEncoding::Utf8;
  const cc_t erase = found_.c_cc[VERASE];
  setup.erase = erase == 8 ? 8 : 127;
  decoder_ = KeyDecoder(setup);
  surface_.emplace(*this, size_, encoding);
  // Our own open of /dev/tty: the shell's descriptors keep their flags.
  // Writes wait in poll, where a break or the end's bound can cut them off.
  ::fcntl(tty_.Get(), F_SETFL, ::fcntl(tty_.Get(), F_GETFL) | O_NONBLOCK);
  PrepareHandback(tty_.Get(), found_);
  InstallHandlers();
  if (SetModes(RunModes(found_)) == 0) taken_ = true;
  Send(kTakeModes);
}

void PosixTerminal::GiveBack(bool end_line) {
  if (!tty_.IsOpen()) return;
  Send(EndBytes(end_line));
  if (taken_) SetModes(found_);
  taken_ = false;
  SetHandbackOwed(false);
}

std::optional<std::string> PosixTerminal::Ask(std::string_view prompt) {
  if (::write(tty_.Get(), prompt.data(), prompt.size()) < 0) return std::nullopt;
  std::string answer;
  for (;;) {
    // poll is never restarted: a break ends the wait whatever the rule.
    pollfd wait{tty_.Get(), POLLIN, 0};
    if (::poll(&wait, 1, -1) < 0) {
      if (errno == EINTR && BreakPending()) return answer;
      continue;
    }
    char c;
    const ssize_t n = ::read(tty_.Get(), &c, 1);
    if (n <= 0 || c == '\n') break;
    answer += c;
  }
  return answer;
}

void PosixTerminal::Gone() {
  // A terminal that went away is a break: the run ends at the next check.
  gone_ = true;
  RequestBreak();
}

bool PosixTerminal::WaitWritable() {
  for (;;) {
    int timeout = -1;
    if (write_deadline_) {
      const std::int64_t left = *write_deadline_ - NowMs();
      if (left <= 0) {
        Gone();  // the end goes on without the rest
        return false;
      }
      timeout = static_cast<int>(left);
    }
    pollfd wait{tty_.Get(), POLLOUT, 0};
    const int ready = ::poll(&wait, 1, timeout);
    if (ready > 0) {
      if (wait.revents & POLLOUT) return true;
      Gone();  // POLLHUP, POLLERR: hung up
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      Gone();
      return false;
    }
    // A pending break ends the run at the next check: from now on the
    // write may take the end's bound, no longer, so that a slow terminal
    // still gets the whole write and a stalled one holds up nothing.
    if (ready < 0 && BreakPending() && !write_deadline_) {
      write_deadline_ = NowMs() + kEndWriteBoundMs;
    }
  }
}

bool PosixTerminal::Send(std::string_view bytes) {
  if (gone_) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(tty_.Get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitWritable()) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;  // non-blocking: made again at once, and bounded by the wait
    } else {
      Gone();
      return false;
    }
  }
  return true;
}

void PosixTerminal::ReadAvailable() {
  unsigned char bytes[256];
  const ssize_t n = ::read(tty_.Get(), bytes, sizeof bytes);
  if (n > 0) {
    const std::int64_t now = NowMs();
    for (ssize_t i = 0; i < n; ++i) decoder_.Add(bytes[i], now);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    Gone();  // end of file or an error: the terminal is no longer there
  }
}

std::optional<Key> PosixTerminal::NextKey() {
  static const sigset_t wake = WakeSignals();
  for (;;) {
    if (std::optional<Key> key = decoder_.Take()) return key;
    // From the test of the flags to the wait, the signals that set them are
    // blocked; ppoll lets them in, so one that came in between ends the
    // wait at once instead of at the next key.
    sigset_t outside;
    ::sigprocmask(SIG_BLOCK, &wake, &outside);
    if (WakePending() || gone_) {
      ::sigprocmask(SIG_SETMASK, &outside, nullptr);
      return std::nullopt;
    }
    timespec timeout{};
    bool timed = false;  // nothing held: wait until a byte or a signal comes
    if (std::optional<std::int64_t> deadline = decoder_.Deadline()) {
      const std::int64_t left = std::max<std::int64_t>(*deadline - NowMs(), 0);
      timeout.tv_sec = static_cast<time_t>(left / 1000);
      timeout.tv_nsec = static_cast<long>(left % 1000) * 1000000;
      timed = true;
    }
    pollfd wait{tty_.Get(), POLLIN, 0};
    const int ready = ::ppoll(&wait, 1, timed ? &timeout : nullptr, &outside);
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &outside, nullptr);
    if (ready < 0) {
      if (error != EINTR) Gone();
    } else if (ready == 0) {
      decoder_.Tick(NowMs());
    } else if (wait.revents & POLLIN) {
      ReadAvailable();
    } else {
      Gone();  // POLLHUP, POLLERR: hung up
    }
  }
}

std::optional<ViewSize> PosixTerminal::TakeViewChange() {
  const ViewEvents events = TakeViewEvents();
  if (!events.resized && !events.continued) return std::nullopt;
  if (events.continued && taken_) {
    // Stopped and continued: the shell has had the terminal in its own
    // modes meanwhile.
    SetHandbackOwed(true);
    SetModes(RunModes(found_));
    Send(kTakeModes);
  }
  return ReadSize();
}

void PosixTerminal::Placed(Position cursor) { NoteMidLine(cursor.x != 1); }

void PosixTerminal::DiscardKeys() {
  decoder_.Discard();
  if (!gone_) ::tcflush(tty_.Get(), TCIFLUSH);
}

bool PosixTerminal::TakeBreak() {
  if (!TakeBreakRequest()) return false;
  if (!write_deadline_) write_deadline_ = NowMs() + kEndWriteBoundMs;
  return true;
}

}  // namespace console
