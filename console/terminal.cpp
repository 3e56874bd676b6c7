#include "console/terminal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/renderer.h"
#include "runend/runend.h"

namespace console {
namespace {

constexpr int kLargestSide = 1000;
constexpr cc_t kCtrlBackslash = 034;

// Set from the signal handlers, tested and cleared by the break check.
volatile std::sig_atomic_t break_requested = 0;

void RequestBreak(int) { break_requested = 1; }

std::int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Ctrl-Break's stand-ins: the quit key and the signals that ask a program
// to stop. No SA_RESTART, so that a blocked poll, read or write returns and
// the break is acted on at once.
void InstallBreakHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
}

int SetModes(int fd, const termios& modes) {
  int rc;
  do {
    // TCSADRAIN, not TCSAFLUSH: keys typed ahead must survive.
    rc = ::tcsetattr(fd, TCSADRAIN, &modes);
  } while (rc != 0 && errno == EINTR);
  return rc;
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

bool Terminal::Open(std::string& reason) {
  fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    reason = std::string("/dev/tty: ") + std::strerror(errno);
    return false;
  }
  if (::tcgetattr(fd_, &found_) != 0) {
    reason = std::string("/dev/tty: ") + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void Terminal::Size(int& width, int& height) const {
  winsize size{};
  width = kPlainWidth;
  height = kPlainHeight;
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0) return;
  if (size.ws_col > 0 && size.ws_col <= kLargestSide) width = size.ws_col;
  if (size.ws_row > 0 && size.ws_row <= kLargestSide) height = size.ws_row;
}

void Terminal::Take(fs::SystemEncoding encoding) {
  KeyDecoderSetup setup;
  setup.utf8 = encoding == fs::SystemEncoding::Utf8;
  const cc_t erase = found_.c_cc[VERASE];
  setup.erase = erase == 8 ? 8 : 127;
  decoder_ = KeyDecoder(setup);
  InstallBreakHandlers();
  if (SetModes(fd_, RunModes(found_)) == 0) taken_ = true;
  Send(kTakeModes);
}

void Terminal::GiveBack() {
  if (fd_ < 0) return;
  Send(kGiveBackModes);
  if (taken_) SetModes(fd_, found_);
  taken_ = false;
}

void Terminal::Gone() {
  // A terminal that went away is a break: the run ends at the next check.
  gone_ = true;
  break_requested = 1;
}

bool Terminal::Send(std::string_view bytes) {
  if (gone_) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (break_requested) return false;  // a blocked write gives way
    } else {
      Gone();
      return false;
    }
  }
  return true;
}

void Terminal::ReadAvailable() {
  unsigned char bytes[256];
  const ssize_t n = ::read(fd_, bytes, sizeof bytes);
  if (n > 0) {
    const std::int64_t now = NowMs();
    for (ssize_t i = 0; i < n; ++i) decoder_.Add(bytes[i], now);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    Gone();  // end of file or an error: the terminal is no longer there
  }
}

std::optional<Key> Terminal::NextKey() {
  for (;;) {
    if (std::optional<Key> key = decoder_.Take()) return key;
    if (break_requested || gone_) return std::nullopt;
    int timeout = -1;  // nothing held: block until a byte or a signal comes
    if (std::optional<std::int64_t> deadline = decoder_.Deadline()) {
      const std::int64_t left = *deadline - NowMs();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd wait{fd_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0) {
      if (errno != EINTR) Gone();
    } else if (ready == 0) {
      decoder_.Tick(NowMs());
    } else if (wait.revents & POLLIN) {
      ReadAvailable();
    } else {
      Gone();  // POLLHUP, POLLERR: hung up
    }
  }
}

void Terminal::DiscardKeys() {
  decoder_.Discard();
  if (!gone_) ::tcflush(fd_, TCIFLUSH);
}

bool Terminal::TakeBreak() {
  if (!break_requested) return false;
  break_requested = 0;
  return true;
}

void Terminal::End(int status) { runend::EndRun(static_cast<std::int16_t>(status)); }

}  // namespace console
