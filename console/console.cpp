// A plain first form: raw terminal, colours by SGR, a simple line editor.
#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "runend/runend.h"

namespace console {
namespace {

int tty = -1;
termios saved{};
bool have_saved = false;
std::uint8_t attribute = 7;

void Send(std::string_view bytes) {
  if (tty < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(tty, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void GiveBack() {
  if (tty >= 0 && have_saved) {
    Send("\x1b[0m");
    ::tcsetattr(tty, TCSADRAIN, &saved);
  }
}

std::string Sgr(std::uint8_t value) {
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC order to ANSI
  int fg = value & 15, bg = (value >> 4) & 7;
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[0;%d;%dm",
                (fg & 8 ? 90 : 30) + kAnsi[fg & 7], 40 + kAnsi[bg]);
  return text;
}

}  // namespace

void Start() {
  tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    std::fputs("restamp: needs a terminal to talk to its operator\n", stderr);
    std::exit(2);
  }
  if (::tcgetattr(tty, &saved) == 0) {
    have_saved = true;
    termios raw = saved;
    raw.c_iflag &= ~(ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(tty, TCSADRAIN, &raw);
  }
  runend::SetEndStep(GiveBack);
}

void ClearScreen() { Send(Sgr(attribute) + "\x1b[2J\x1b[H"); }

void SetTextColour(std::uint8_t value) { attribute = value; }

void WriteText(std::string_view text) {
  std::string out = Sgr(attribute);
  for (unsigned char c : text) {
    if (c == 0xB1) out += "\u2592";
    else out += static_cast<char>(c);
  }
  Send(out);
}

void WriteLine(std::string_view text) {
  WriteText(text);
  Send("\r\n");
}

std::uint8_t WaitKey() {
  unsigned char c = 0;
  while (tty >= 0) {
    ssize_t n = ::read(tty, &c, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    runend::EndRun(255);
  }
  return c == 127 ? 8 : c;
}

std::string ReadField(std::size_t n) {
  std::string line;
  for (;;) {
    std::uint8_t c = WaitKey();
    if (c == 13) break;
    if (c == 8) {
      if (!line.empty()) {
        line.pop_back();
        Send("\b \b");
      }
    } else if (c >= 32 && line.size() < 126) {
      line += static_cast<char>(c);
      WriteText(std::string_view(line).substr(line.size() - 1));
    }
  }
  Send("\r\n");
  return line.substr(0, n);
}

}  // namespace console
