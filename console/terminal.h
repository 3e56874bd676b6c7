// The user's terminal, reached through /dev/tty: raw input that keeps the
// signals, the break handlers, key reads that block in ppoll(), and the
// giving back of every mode, colour and line at the end of the run: at
// EndRun, and from a handler when a stop or another signal ends or suspends
// the process.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

#include "console/session.h"

namespace console {

class Terminal : public Device {
 public:
  // Opens /dev/tty; false, with the reason, when there is no terminal.
  bool Open(std::string& reason);
  // W and H as the terminal reports them; 80 x 25 where it reports nothing.
  void Size(int& width, int& height) const;
  // Whether standard output is this terminal.
  bool IsStandardOutput() const { return is_standard_output_; }
  // Installs the break, stop, resize and end handlers, switches the terminal
  // to the run's modes. Nothing on the screen changes.
  void Take(fs::SystemEncoding encoding);
  // Puts back the modes as found and the default colours; ends the line
  // first when end_line and the cursor is not at column 1. The screen keeps
  // its content.
  void GiveBack(bool end_line);

  bool Send(std::string_view bytes) override;
  std::optional<Key> NextKey() override;
  std::optional<ViewSize> TakeViewChange() override;
  void Placed(Position cursor) override;
  void DiscardKeys() override;
  // Once it has given true, writes wait at most a short bound in all: the
  // end they precede goes on without them.
  bool TakeBreak() override;
  [[noreturn]] void End(int status) override;

 private:
  void Gone();
  void ReadAvailable();
  bool WaitWritable();
  int SetModes(const termios& modes);

  int fd_ = -1;
  bool gone_ = false;
  bool is_standard_output_ = false;
  termios found_{};
  bool taken_ = false;
  std::optional<std::int64_t> write_deadline_;
  KeyDecoder decoder_;
};

// Termios for the run, from the modes as found: no line editing, echo or
// translation of CR and output; signals stay, but only Ctrl-\ raises one.
termios RunModes(const termios& found);

}  // namespace console
